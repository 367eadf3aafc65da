/*
 * Drives the path from the job page's controls to the bytes sent for a job: tests set control
 * fields, CollectJobSettings turns them into Settings, and BuildJobHeader or BuildSettingsBlock
 * lays those out in a buffer that is checked byte by byte. Collecting has to come before building,
 * because the builders read Settings and not the controls. The address dialogs change Settings
 * directly, without a collection. ParseInteger and PutTextField are tested on their own with
 * tables of inputs. Cases that would disturb each other's state get a new rig per loop pass.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fakes.h"
#include "job/JobSettings.h"
#include "wire/FrameCodec.h"

using kxtest::CoreRig;

namespace {

// Builds the header from the settings as last collected, so call it after CollectJobSettings. The
// vector starts zeroed, which means a byte the builder leaves untouched reads as 0 in the tests.
std::vector<std::uint8_t> Header(kx::Core& core) {
    std::vector<std::uint8_t> h(kx::kJobHeaderSize);
    kx::BuildJobHeader(core.Job().Settings(), h.data(), 0, 0, core.Job().Random());
    return h;
}

}  // namespace

TEST(JobHeader, Fu6812lAtTheWindowsStartState) {
    CoreRig rig;
    auto& core = *rig.core;
    ASSERT_TRUE(core.Job().SelectChipByName("FU6812L"));
    ASSERT_TRUE(core.Job().CollectJobSettings());
    const auto h = Header(core);
    struct Expect {
        std::size_t offset;
        std::uint8_t value;
    };
    // Offsets absent from this table, such as 6, 10, 11 and 24 to 31, are not checked here.
    const Expect bytes[] = {
        {0, 0},  {1, 0},    {2, 0},     {3, 0x50},  {4, 0x01}, {5, 0x02},  {7, 0x0F},  {8, 0},
        {9, 0},  {12, 0},   {13, 0},    {14, 0x3F}, {15, 0},   {16, 16},   {17, 0},    {18, 128},
        {19, 0}, {20, 128}, {21, 0},    {22, 0},    {23, 0},   {32, 0x80}, {33, 0x01}, {34, 0},
        {35, 0}, {36, 0},   {37, 0x80}, {38, 1},    {39, 0},   {40, 10},   {41, 10},   {42, 0},
        {43, 0}, {44, 2},   {45, 0x68}, {46, 10},   {47, 0},
    };
    for (const Expect& e : bytes) EXPECT_EQ(h[e.offset], e.value) << "byte " << e.offset;
    for (std::size_t i = 62; i < 80; ++i) EXPECT_EQ(h[i], 0) << "byte " << i;
    // A settle of 16 divided by 30 again is 0, which agrees with bytes 42 and 43 in the table.
    EXPECT_EQ(core.Job().Settings().InsertSettle, 16);
    EXPECT_EQ(core.Job().Settings().RemoveSettle, 16);
    EXPECT_EQ(core.Job().Settings().MaxCount, 0xFFFFFFFFu);
}

// The first division happens when the settings are collected, the second when the header is built,
// both rounding down. For "2000", 2000 / 30 gives a setting of 66, and 66 / 30 gives a header byte
// of 2. Text that is not a number does not stop the collection here; it gives a settle of 10, as
// 300 would.
TEST(JobHeader, SettleTimesAreDividedByThirtyTwice) {
    struct Case {
        const char* text;
        std::uint16_t settle;
        std::uint8_t byte;
    };
    const Case cases[] = {
        {"1500", 50, 1}, {"2000", 66, 2}, {"305", 10, 0}, {"900", 30, 1}, {"abc", 10, 0}};
    for (const Case& c : cases) {
        CoreRig rig;
        auto& core = *rig.core;
        core.Job().Controls().SpinEditIn.text = c.text;
        core.Job().Controls().SpinEditOut.text = c.text;
        ASSERT_TRUE(core.Job().CollectJobSettings());
        EXPECT_EQ(core.Job().Settings().InsertSettle, c.settle) << c.text;
        EXPECT_EQ(core.Job().Settings().RemoveSettle, c.settle) << c.text;
        const auto h = Header(core);
        EXPECT_EQ(h[42], c.byte) << c.text;
        EXPECT_EQ(h[43], c.byte) << c.text;
    }
}

TEST(CollectJobSettings, ResetModePowerAndRunBits) {
    CoreRig rig;
    auto& core = *rig.core;
    core.Job().Controls().RadioGrpRST = 2;
    core.Job().Controls().ChkBoxVDD = false;
    core.Job().Controls().ChkBoxRunSHT = true;
    core.Job().Controls().CheckBoxRun = true;
    ASSERT_TRUE(core.Job().CollectJobSettings());
    // The whole value is compared, so a stray extra bit fails too; RunOptions below is masked
    // because only its 0x04 bit is under test.
    EXPECT_EQ(core.Job().Settings().PowerResetOptions, 0x02 | 0x10 | 0x80);
    EXPECT_EQ(core.Job().Settings().RunOptions & 0x04, 0x04);
    core.Job().Controls().CheckBoxRun = false;
    // Collecting again with the box clear must remove the bit, so the options may not simply be
    // ORed onto the previous value.
    ASSERT_TRUE(core.Job().CollectJobSettings());
    EXPECT_EQ(core.Job().Settings().RunOptions & 0x04, 0);
}

// Only the collections that commands and project saves run raise the slot count from 0 to 1;
// CollectJobSettings on its own (as the project loader runs it) leaves it alone.
TEST(CollectJobSettings, SlotCountRaisedOnlyByCommands) {
    struct Case {
        const char* what;
        // The lambdas capture nothing and therefore convert to a plain function pointer. They
        // return void, as ASSERT_TRUE requires; a failure there leaves only the lambda, and the
        // count is still checked afterwards.
        void (*run)(kx::Core&);
        int found;
    };
    const Case cases[] = {
        {"collection alone", [](kx::Core& c) { ASSERT_TRUE(c.Job().CollectJobSettings()); }, 0},
        {"blank check", [](kx::Core& c) { c.SpdBtnBlankChkClick(); }, 1},
        {"erase", [](kx::Core& c) { c.SpdBtnEraseClick(); }, 1},
        {"read chip memory", [](kx::Core& c) { c.ReadChipMemory1Click(); }, 1},
    };
    for (const auto& c : cases) {
        // A new rig per case keeps a count raised by one command from reaching the next.
        CoreRig rig;
        auto& core = *rig.core;
        ASSERT_TRUE(core.Job().SelectChipByName("FU6812L")) << c.what;
        c.run(core);
        EXPECT_EQ(core.Search().FoundCount(), c.found) << c.what;
    }
}

TEST(CollectJobSettings, CountLimit) {
    CoreRig rig;
    auto& core = *rig.core;
    core.Job().Controls().SpinEditNum.text = "500";
    ASSERT_TRUE(core.Job().CollectJobSettings());
    EXPECT_EQ(core.Job().Settings().MaxCount, 0xFFFFFFFFu) << "no limit while the box is clear";

    core.Job().Controls().CheckBoxCtrl = true;
    // The test runs the click handler itself after setting the field, standing in for the user's
    // click.
    core.Job().CheckBoxCtrlClick();
    ASSERT_TRUE(core.Job().CollectJobSettings());
    EXPECT_EQ(core.Job().Settings().MaxCount, 500u);
    EXPECT_EQ(core.Job().Settings().ProductionFlags & 0x40, 0x40);

    // A limit of 0 takes two collections to settle. The first still sees the ticked box, so it
    // sets the 0x40 flag and stores 0, and then unticks the box. The second finds the box clear,
    // drops the flag and returns MaxCount to the no-limit value.
    core.Job().Controls().SpinEditNum.text = "0";
    ASSERT_TRUE(core.Job().CollectJobSettings());
    EXPECT_EQ(core.Job().Settings().ProductionFlags & 0x40, 0x40);
    EXPECT_EQ(core.Job().Settings().MaxCount, 0u);
    EXPECT_FALSE(core.Job().Controls().CheckBoxCtrl) << "a limit of 0 unticks the box";
    EXPECT_FALSE(core.Job().Controls().SpinEditNum.enabled);
    ASSERT_TRUE(core.Job().CollectJobSettings());
    EXPECT_EQ(core.Job().Settings().ProductionFlags & 0x40, 0);
    EXPECT_EQ(core.Job().Settings().MaxCount, 0xFFFFFFFFu);
}

TEST(CollectJobSettings, NotANumberStopsWhereItStands) {
    CoreRig rig;
    auto& core = *rig.core;
    core.Job().Controls().CheckBoxSN = true;
    core.Job().Controls().SNEdit1 = "0x1234";
    // The bad text sits between two groups of steps: the flag from CheckBoxSN is stored before it
    // is parsed, the serial value and address after it.
    core.Job().Controls().GainEdit = "abc";
    EXPECT_FALSE(core.Job().CollectJobSettings());
    ASSERT_EQ(rig.host.errors.size(), 1u);
    EXPECT_EQ(rig.host.errors[0], "'abc' is not a valid integer value");
    EXPECT_EQ(core.Job().Settings().ProductionFlags & 0x01, 0x01)
        << "earlier steps keep their new values";
    EXPECT_EQ(core.Job().Settings().SnValue, 0u) << "later steps keep their old values";
    EXPECT_EQ(core.Job().Settings().SnAddress, 0x00FFFFFFu);

    // 0x10001 needs 17 bits, and the step keeps 0x0001 without an error. SNEdit1 still holds
    // "0x1234" from the first attempt and reaches SnValue only now that the collection runs to its
    // end.
    core.Job().Controls().GainEdit = "0x10001";
    core.Job().Controls().AddrEdit = "$FFF0";
    EXPECT_TRUE(core.Job().CollectJobSettings());
    EXPECT_EQ(core.Job().Settings().SnStep, 0x0001) << "values keep their low bits";
    EXPECT_EQ(core.Job().Settings().SnValue, 0x1234u);
    EXPECT_EQ(core.Job().Settings().SnAddress, 0xFFF0u);
}

TEST(ParseInteger, Forms) {
    struct Case {
        const char* text;
        int bits;
        std::optional<std::int64_t> value;
    };
    // Hex digits may fill the whole width and are read as two's complement, so 0xFF at 8 bits is
    // -1, while decimals must fit the signed range, so 128 at 8 bits is refused. Leading blanks
    // are accepted, trailing ones are not. 18446744073709551617 is 2^64 + 1 and would wrap to 1 if
    // overflow went unnoticed.
    const Case cases[] = {
        {"0x01", 32, 1},
        {"  42", 32, 42},
        {"-7", 32, -7},
        {"+7", 32, 7},
        {"$ff", 32, 255},
        {"XfF", 32, 255},
        {"x10", 32, 16},
        {"0XFFFFFFFF", 32, -1},
        {"2147483647", 32, 2147483647},
        {"2147483648", 32, std::nullopt},
        {"-2147483648", 32, -2147483648LL},
        {"0x100000000", 32, std::nullopt},
        {"0x100000000", 64, 0x100000000LL},
        {"0xFFFFFFFFFFFFFFFF", 64, -1},
        {"0x8000000000000000", 64, INT64_MIN},
        {"0x10000000000000000", 64, std::nullopt},
        {"9223372036854775807", 64, INT64_MAX},
        {"9223372036854775808", 64, std::nullopt},
        {"-9223372036854775808", 64, INT64_MIN},
        {"-9223372036854775809", 64, std::nullopt},
        {"18446744073709551617", 64, std::nullopt},
        {"0x7F", 8, 127},
        {"0xFF", 8, -1},
        {"-128", 8, -128},
        {"128", 8, std::nullopt},
        {"", 32, std::nullopt},
        {"0x", 32, std::nullopt},
        {"12 ", 32, std::nullopt},
        {"1e3", 32, std::nullopt},
        {"abc", 32, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(kx::ParseInteger(c.text, c.bits), c.value) << c.text;
}

TEST(PutTextField, Widths) {
    struct Case {
        std::string text;
        std::vector<std::uint8_t> field;  // width 4
    };
    const Case cases[] = {
        {"", {'?', 0, 0, 0}},
        {"AB", {'A', 'B', 0, 0}},
        {"ABCD", {'A', 'B', 'C', 'D'}},
        {"ABCDEF", {'A', 'B', 'C', 'D'}},
    };
    for (const Case& c : cases) {
        // The field takes bytes 1 to 4, leaving a guard byte of 0xEE on either side. Text of four
        // characters fills it with no terminating zero, and longer text is cut.
        std::vector<std::uint8_t> buf(6, 0xEE);
        kx::PutTextField(buf.data(), 1, 4, c.text);
        EXPECT_EQ(std::vector<std::uint8_t>(buf.begin() + 1, buf.begin() + 5), c.field) << c.text;
        EXPECT_EQ(buf[0], 0xEE);
        EXPECT_EQ(buf[5], 0xEE) << "nothing is written past the field";
    }
}

TEST(SettingsBlock, LayoutChecksAndFreshRandomBytes) {
    CoreRig rig;
    auto& core = *rig.core;
    ASSERT_TRUE(core.Job().SelectChipByName("FU6812L"));
    core.Job().Controls().CheckBoxSN = true;
    core.Job().Controls().GainEdit = "3";
    core.Job().Controls().SNEdit1 = "0x11223344";
    ASSERT_TRUE(core.Job().CollectJobSettings());
    // Filling with 0xEE makes bytes the builder skips stand out, both inside the block and around
    // it. The block takes 512 bytes from offset 8, so it ends just before offset 520.
    std::vector<std::uint8_t> a(600, 0xEE), b(600, 0xEE);
    kx::BuildSettingsBlock(core.Job().Settings(), a.data(), core.Job().Controls().MCUNameEdit, "",
                           core.Job().Random());
    // The second build uses the same settings and the same random generator, which has moved on
    // since the first; only the filler and the checksums that cover it should change.
    kx::BuildSettingsBlock(core.Job().Settings(), b.data(), core.Job().Controls().MCUNameEdit, "",
                           core.Job().Random());
    const std::uint8_t* blk = a.data() + 8;
    EXPECT_EQ(std::vector<std::uint8_t>(blk, blk + 4),
              (std::vector<std::uint8_t>{'Z', 'W', 'L', 'P'}));
    EXPECT_EQ(blk[4 + 3], 0x50) << "the JobHeader follows the letters";
    EXPECT_EQ(blk[84], 0x01);
    EXPECT_EQ(blk[85], 4);
    EXPECT_EQ(blk[86], 3);
    // The serial value is stored low byte first: 0x11223344 puts 0x44 at 92 and 0x11 at 95.
    EXPECT_EQ(blk[92], 0x44);
    EXPECT_EQ(blk[95], 0x11);
    EXPECT_EQ(blk[100], 50) << "run-and-shut time 500 ms in 10 ms units";
    EXPECT_EQ(blk[102], 0xFF);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blk + 256), 7), "FU6812L");
    for (int i = 263; i < 272; ++i) EXPECT_EQ(blk[i], 0) << i;
    EXPECT_EQ(blk[272], '?');
    for (int i = 273; i < 320; ++i) EXPECT_EQ(blk[i], 0) << i;
    for (int i = 106; i < 256; ++i) EXPECT_EQ(blk[i], 0) << i;
    for (int i = 481; i < 508; ++i) EXPECT_EQ(blk[i], 0) << "no stale bytes at " << i;
    EXPECT_EQ(a[7], 0xEE) << "the packet header is left alone";
    EXPECT_EQ(a[520], 0xEE) << "nothing past the block";

    for (const auto* blkp : {a.data() + 8, b.data() + 8}) {
        const std::uint16_t crc = kx::FrameCrc16(blkp, 0, 507);
        EXPECT_EQ(blkp[508] | blkp[509] << 8, crc);
        // The sum covers the first 510 bytes, including the CRC at 508 and 509, so the CRC must be
        // in place before the sum is taken. It can exceed 16 bits, and only the low 16 are stored,
        // low byte first.
        unsigned sum = 0;
        for (int i = 0; i < 510; ++i) sum += blkp[i];
        EXPECT_EQ(blkp[510] | blkp[511] << 8, sum & 0xFFFF);
    }
    // The filler has 161 bytes. Two independent draws would match by chance in about one place, so
    // more than 100 differences leaves a wide margin.
    int differing = 0;
    for (int i = 320; i < 481; ++i) differing += a[8 + i] != b[8 + i];
    EXPECT_GT(differing, 100) << "the filler is drawn anew";
    for (int i = 320; i < 481; ++i) EXPECT_LE(a[8 + i], 254);
}

namespace {

// The core is declared last and so is destroyed first, while the host and the ports it was given
// are still alive.
struct DialogRig {
    kxtest::RecordingHost host;
    std::array<kxtest::FakePort, kx::kChannels> ports;
    std::unique_ptr<kx::Core> core;
    DialogRig() {
        std::array<kx::SerialPort*, kx::kChannels> p{};
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = &ports[i];
        core = std::make_unique<kx::Core>(host, p);
    }
};

}  // namespace

TEST(AddressDialogs, FileOffset) {
    struct Case {
        std::optional<std::string> answer;
        std::uint32_t offset;
        bool error;
    };
    const Case cases[] = {
        {"0x25", 0x25, false}, {"100", 100, false}, {std::nullopt, 0x0, false}, {"zz", 0x0, true}};
    for (const Case& c : cases) {
        DialogRig rig;
        // The non-zero start shows that the old offset is discarded: both no answer and a bad
        // answer end at 0, not 0x777, and only the bad answer reports an error.
        rig.core->Job().SetImageOffset(0x777);
        rig.host.offsetAnswer = c.answer;
        rig.core->Job().AskImageOffset();
        EXPECT_EQ(rig.host.offsetShown, "0x00000000") << "opens on the flash start";
        EXPECT_EQ(rig.core->Job().Settings().ImageOffset, c.offset);
        EXPECT_EQ(rig.host.errors.size(), c.error ? 1u : 0u);
    }
}

TEST(AddressDialogs, ReadAddress) {
    DialogRig rig;
    // A reference, so the checks below see what each dialog stores. The three dialogs share one
    // rig, and each opens on the values the one before left.
    auto& job = rig.core->Job().Settings();
    rig.host.readAddressAnswer = std::make_pair(std::string("0x1234"), std::string("5000"));
    rig.core->Job().ReadAddressDialog();
    EXPECT_EQ(rig.host.countShown, "16") << "a count of 0 shows as 16";
    // The start address is rounded down, 0x1234 to 0x1230, while the count is stored as typed.
    EXPECT_EQ(job.ReadStart, 0x1230u);
    EXPECT_EQ(job.ReadCount, 5000);

    rig.host.readAddressAnswer = std::make_pair(std::string("0x40"), std::string("lots"));
    rig.core->Job().ReadAddressDialog();
    EXPECT_EQ(rig.host.addressShown, "0x00001230");
    // The stored count is 5000, but the dialog shows no more than 4096.
    EXPECT_EQ(rig.host.countShown, "4096");
    EXPECT_EQ(job.ReadStart, 0x40u);
    EXPECT_EQ(job.ReadCount, 16) << "a count that is not a number reads as 16";

    rig.host.readAddressAnswer = std::make_pair(std::string("nope"), std::string("32"));
    rig.core->Job().ReadAddressDialog();
    // Comparing the whole list also proves that the count "lots" raised no error earlier. The bad
    // address ends the dialog before the count of 32 is stored.
    EXPECT_EQ(rig.host.errors, std::vector<std::string>{"'nope' is not a valid integer value"});
    EXPECT_EQ(job.ReadStart, 0x40u);
    EXPECT_EQ(job.ReadCount, 16) << "unchanged after the error";
}
