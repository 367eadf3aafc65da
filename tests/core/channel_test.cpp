/*
 * Follows a channel's operation from its start to its single end. BeginOperation makes the channel
 * busy and sets its time-out and gauge; the operation then ends through ReportResult, through
 * Timer1Timer running out the ticks, or through a reply frame given to OnReceiveData. Apart from
 * the plain table of result texts, the tests drive a CoreRig and read the effect from the channel
 * itself and from the log lines and beeps recorded by rig.host. The looped cases build a new rig
 * each time, so lines logged by one case cannot satisfy or spoil the next.
 */
#include <gtest/gtest.h>

#include "channels/ChannelRecord.h"
#include "fakes.h"
#include "wire/FrameCodec.h"

using kx::GaugeColour;
using kx::OperationCode;
using kxtest::CoreRig;

TEST(ResultCode, TextsIncludingTheGenericForm) {
    struct Case {
        std::uint8_t code;
        const char* text;
    };
    // Codes 0x00 and 0x06 share the success text. A code without a text of its own gets the
    // generic form, where the decimal number follows a fixed 0 and is not padded to a width: 0x05
    // gives 05, 0x20 gives 032 and 0x77 gives 0119.
    const Case cases[] = {
        {0x00, "操作成功！"},
        {0x06, "操作成功！"},
        {0x04, "芯片未擦除！"},
        {0x23, "数据包校验错误！"},
        {0x2A, "数据包错误！"},
        {0x47, "写序列好数据错误！"},
        {0x51, "Flash的大小与芯片不匹配"},
        {0xE0, "串口通讯错误！"},
        {0x05, "操作失败！错误代码: 05(0x05)！"},
        {0x20, "操作失败！错误代码: 032(0x20)！"},
        {0x77, "操作失败！错误代码: 0119(0x77)！"},
        {0xAB, "操作失败！错误代码: 0171(0xAB)！"},
        {0xFF, "操作失败！错误代码: 0255(0xFF)！"},
    };
    for (const Case& c : cases) EXPECT_EQ(kx::ResultText(c.code), c.text) << int(c.code);
}

TEST(ChannelRecord, BeginOperationScalesTheGaugeByTimeOrBlocks) {
    CoreRig rig;
    auto& core = *rig.core;
    // Zero ticks selects the default time-out of 500, and the gauge then spans the 32 blocks. The
    // channel counts as busy even though the operation passed is Idle, so Busy cannot be worked
    // out from the operation code alone.
    core.Channels().BeginOperation(1, OperationCode::Idle, 0, 32);
    EXPECT_EQ(core.Channel(1).TimeoutTicks(), 500);
    EXPECT_EQ(core.Channel(1).gauge().maximum, 32u);
    EXPECT_EQ(core.Channel(1).gauge().position, 2u);
    EXPECT_EQ(core.Channel(1).gauge().colour, GaugeColour::Blue);
    EXPECT_TRUE(core.Channel(1).Busy());
    EXPECT_EQ(core.Channel(1).BlockTotal(), 32);

    // With an explicit time-out the erase gauge spans the 2000 ticks and the 32 blocks do not set
    // its scale.
    core.Channels().BeginOperation(2, OperationCode::Erase, 2000, 32);
    EXPECT_EQ(core.Channel(2).TimeoutTicks(), 2000);
    EXPECT_EQ(core.Channel(2).gauge().maximum, 2000u);
    // The bar starts at 2, so five ticks bring it to 7. Channel 1 receives the same ticks and must
    // stay at 2.
    for (int i = 0; i < 5; ++i) core.Timer1Timer();
    EXPECT_EQ(core.Channel(2).gauge().position, 7u) << "an erase creeps one step per tick";
    EXPECT_EQ(core.Channel(1).gauge().position, 2u) << "other operations do not creep";
}

TEST(ChannelRecord, ReportResultEndsWithFullBarColouredByOutcome) {
    CoreRig rig;
    auto& core = *rig.core;
    core.Channels().BeginOperation(3, OperationCode::Verify, 0, 16);
    core.Channels().ReportResult(3, 6);
    EXPECT_EQ(rig.host.logged.back(), "> 14:03:22 Channel 3: 操作成功！");
    EXPECT_EQ(rig.host.beeps, 1);
    EXPECT_EQ(core.Channel(3).gauge().colour, GaugeColour::Blue);
    EXPECT_EQ(core.Channel(3).gauge().position, 16u);
    EXPECT_FALSE(core.Channel(3).Busy());
    EXPECT_EQ(core.Channel(3).Operation(), OperationCode::Idle);

    // The same channel is started again, which shows that a finished operation leaves nothing
    // behind that blocks the next. The beep count is still 1 from the success above.
    core.Channels().BeginOperation(3, OperationCode::Idle, 0, 16);
    core.Channels().ReportResult(3, 0x77);
    EXPECT_EQ(rig.host.logged.back(), "> 14:03:22 Channel 3: 操作失败！错误代码: 0119(0x77)！");
    EXPECT_EQ(rig.host.beeps, 1) << "no beep on failure";
    EXPECT_EQ(core.Channel(3).gauge().colour, GaugeColour::Red);
    EXPECT_EQ(core.Channel(3).gauge().position, 16u);
}

// A silent unit is timed out when its last tick runs out, with the programmer line for a
// download and the chip line for anything else; idle channels are never timed out.
TEST(ChannelRecord, TimeoutLines) {
    struct Case {
        int channel;
        OperationCode op;
        std::uint16_t ticks;
        const char* line;
    };
    const Case cases[] = {
        {6, OperationCode::Download, 0, "> 14:03:22 编程器 6 ：操作超时！"},
        {1, OperationCode::Verify, 0, "> 14:03:22 芯片 1 ：操作超时！"},
        {8, OperationCode::Erase, 30, "> 14:03:22 芯片 8 ：操作超时！"},
    };
    for (const Case& c : cases) {
        CoreRig rig;
        auto& core = *rig.core;
        core.Channels().BeginOperation(c.channel, c.op, c.ticks, 8);
        // If idle channels were timed out, channel 5 would log a line on the third tick and break
        // the empty-log check below, since even the shortest case runs 29 ticks before it.
        core.Channels().SetTimeout(5, 3);  // idle, whatever it holds
        // Mirrors the default of BeginOperation: a case with 0 ticks must last 500, the erase case
        // 30.
        const int ticks = c.ticks ? c.ticks : 500;
        for (int i = 0; i < ticks - 1; ++i) core.Timer1Timer();
        EXPECT_TRUE(core.Channel(c.channel).Busy()) << "one tick before the end";
        EXPECT_TRUE(rig.host.logged.empty());
        core.Timer1Timer();
        // Stops the test here if nothing was logged, because the next line reads the first entry.
        ASSERT_EQ(rig.host.logged.size(), 1u);
        EXPECT_EQ(rig.host.logged[0], c.line);
        EXPECT_FALSE(core.Channel(c.channel).Busy());
        EXPECT_EQ(core.Channel(c.channel).gauge().colour, GaugeColour::Red);
        EXPECT_EQ(core.Channel(c.channel).gauge().position,
                  core.Channel(c.channel).gauge().maximum);
        // Twice the default time-out, enough for a second expiry to show if the countdown were
        // started again.
        for (int i = 0; i < 1000; ++i) core.Timer1Timer();
        EXPECT_EQ(rig.host.logged.size(), 1u) << "an ended operation times out once";
    }
}

// A verify or CRC-read reply is judged by its status byte first: only a match (6) or a
// mismatch (48) needs the two CRC values; any other status stands for itself.
TEST(ChannelRecord, CrcRepliesAreJudgedByTheirStatusFirst) {
    struct Case {
        std::vector<std::uint8_t> payload;
        const char* verifyLine;  // the last line of channel 1 after a verify
        const char* crcLine;     // ... after a CRC read
    };
    // A full payload has six bytes: the status, one more byte, then two CRC values with the low
    // byte first, so 0x34, 0x12 reads as 0x1234. Statuses 0x06 and 0x30 with only four or five
    // bytes are reported as a packet error, while 0x31 and 0x0B keep their own text however short
    // the payload is.
    const Case cases[] = {
        {{0x31}, "数据校验错误！", "数据校验错误！"},
        {{0x31, 0x00}, "数据校验错误！", "数据校验错误！"},
        {{0x0B, 0x00, 0x12}, "芯片没有响应！", "芯片没有响应！"},
        {{0x06, 0x00, 0x34, 0x12}, "数据包错误！", "数据包错误！"},
        {{0x30, 0x00, 0x34, 0x12, 0x78}, "数据包错误！", "数据包错误！"},
        {{0x06, 0x00, 0x34, 0x12, 0x34, 0x12},
         "Verify Success : Chip CRC16 is 0x1234.",
         "Read Chip CRC16 is 0x1234/0x1234."},
        {{0x30, 0x00, 0x34, 0x12, 0x78, 0x56},
         "Verify Error : Chip CRC16 is 0x1234/0x5678.",
         "Read Chip CRC16 is 0x1234/0x5678."},
    };
    for (const Case& c : cases) {
        for (const auto operation : {OperationCode::Verify, OperationCode::ReadChipCrc}) {
            CoreRig rig;
            auto& core = *rig.core;
            core.Channels().MarkIdentified(1, true);
            core.Channels().BeginOperation(1, operation, 500, 16);
            // The seventh header byte carries the payload length and has to follow each case.
            std::vector<std::uint8_t> packet = {
                0x93, 0x55, 0x00, 0x50, 0x01, 0x02, static_cast<std::uint8_t>(c.payload.size()), 0};
            packet.insert(packet.end(), c.payload.begin(), c.payload.end());
            // The check value is taken before its own two bytes are appended, low byte first.
            const std::uint16_t check =
                kx::FrameCrc16(packet.data(), 0, static_cast<std::uint32_t>(packet.size() - 1));
            packet.push_back(static_cast<std::uint8_t>(check));
            packet.push_back(static_cast<std::uint8_t>(check >> 8));
            // EncodeFrame writes through a bare pointer, so the caller provides the room. A
            // six-byte payload makes a 16-byte packet and a 40-byte buffer, of which only the n
            // bytes returned are delivered.
            std::vector<std::uint8_t> frame(packet.size() * 2 + 8);
            const std::uint16_t n = kx::EncodeFrame(
                packet.data(), static_cast<std::uint16_t>(packet.size()), frame.data());
            core.OnReceiveData(1, frame.data(), n);
            const std::string want =
                std::string("> 14:03:22 Channel 1: ") +
                (operation == OperationCode::Verify ? c.verifyLine : c.crcLine);
            EXPECT_EQ(rig.host.logged.back(), want) << int(c.payload[0]) << "/" << c.payload.size();
            // Failed and malformed replies also end the operation; the channel does not wait for
            // its time-out.
            EXPECT_FALSE(core.Channel(1).Busy());
        }
    }
}
