/*
 * Drives a core over fake ports and a recording host to check how the device search opens ports
 * and how identification replies change a channel. SearchRig puts the settings file and the system
 * port list in place and runs FormShow; a test then starts the search, which opens the bound ports
 * and writes the sync bytes. Replies do not pass through the fake ports: Reply hands wire bytes
 * straight to the core, after a search has set up channels and panel. The fakes keep adding to
 * their records, so a test that searches again on one rig calls ForgetPorts first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "channels/FirmwareFormat.h"
#include "fakes.h"
#include "wire/FrameCodec.h"

namespace fs = std::filesystem;
using kxtest::CoreRig;
using kxtest::TempDir;

namespace {

// The packet A3 A5 35 between two 0xC0 bytes, then five 0xFF. Tests compare it with everything
// written to a port, so a sync sent twice fails as well as one not sent.
const std::vector<std::uint8_t> kSyncWire = {0xC0, 0xA3, 0xA5, 0x35, 0xC0,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// An identification reply: the name at packet offset 28, payload starting with marker.
std::vector<std::uint8_t> IdentFrame(const std::string& name, const std::string& marker = "",
                                     std::optional<std::uint16_t> lengthField = std::nullopt) {
    // With the 8 header bytes in front, these 20 zeros put the name at 8 + 20 = 28. The marker
    // overwrites the first of them and must not be longer than 20, because std::copy does not grow
    // the vector.
    std::vector<std::uint8_t> payload(20, 0);
    std::copy(marker.begin(), marker.end(), payload.begin());
    payload.insert(payload.end(), name.begin(), name.end());
    payload.push_back(0);
    // Counts the closing zero too: "Korvex200QTS" gives 20 + 12 + 1 = 33, sent low byte first as
    // 0x21, 0x00. A given lengthField changes only this number; the payload is still sent whole.
    const std::uint16_t n = lengthField.value_or(static_cast<std::uint16_t>(payload.size()));
    std::vector<std::uint8_t> packet = {
        0xA3, 0xA5, 0x35, 0, 0, 0, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
    packet.insert(packet.end(), payload.begin(), payload.end());
    // Computed before the two CRC bytes are appended, so it covers header and payload only. The
    // third argument is the last index, not the size.
    const std::uint16_t crc =
        kx::FrameCrc16(packet.data(), 0, static_cast<std::uint32_t>(packet.size() - 1));
    packet.push_back(static_cast<std::uint8_t>(crc));
    packet.push_back(static_cast<std::uint8_t>(crc >> 8));
    // Room for the worst case, every byte escaped into two, plus 7 bytes of framing, as many as
    // kSyncWire has around its three-byte packet. EncodeFrame returns the length used, and resize
    // cuts the rest.
    std::vector<std::uint8_t> wire(packet.size() * 2 + 7);
    wire.resize(
        kx::EncodeFrame(packet.data(), static_cast<std::uint16_t>(packet.size()), wire.data()));
    return wire;
}

// Every search test starts from this state: FormShow has run on the temporary directory, and what
// it logged or showed is forgotten. Errors from start-up are kept, so a test that expects none
// also covers FormShow.
struct SearchRig : CoreRig {
    TempDir dir;
    explicit SearchRig(const std::vector<std::string>& listed, const char* ini = nullptr) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // FormShow gets the directory. A null ini leaves the directory without a settings file.
        if (ini) std::ofstream(dir.path() / "ConfigKxg.ini") << ini;
        host.ports = listed;
        core->FormShow(dir.str(), {});
        host.logged.clear();
        host.messages.clear();
    }
    // The ports as fresh: nothing opened or written, every one openable.
    void ForgetPorts() {
        // The failure reason is not reset; it is left from the last case, so a test that makes a
        // port unopenable again sets the reason again too.
        for (kxtest::FakePort& port : ports) {
            port.Close();
            port.opened.clear();
            port.written.clear();
            port.openable = true;
        }
    }
    // Delivers the whole wire image in one call, so frames split over several reads are not
    // covered here.
    void Reply(int channel, const std::vector<std::uint8_t>& wire) {
        core->OnReceiveData(channel, wire.data(), wire.size());
    }
};

}  // namespace

TEST(DeviceSearch, BindsSortedPortsToChannelsAndSyncsEach) {
    SearchRig rig({"COM3", "COM10", "COM4"});
    rig.core->BitBtnFindDevClick();
    // The order is by text, not by number: '1' sorts before '3', so COM10 comes first and lands on
    // channel 1.
    const std::vector<std::string> expected = {"COM10", "COM3", "COM4"};
    for (int c = 1; c <= 3; ++c) {
        EXPECT_EQ(rig.core->Channel(c).PortName(), expected[c - 1]);
        EXPECT_EQ(rig.ports[c - 1].opened, std::vector<std::string>{expected[c - 1]});
        EXPECT_EQ(rig.ports[c - 1].written, kSyncWire);
        EXPECT_EQ(rig.core->Channel(c).TimeoutTicks(), 500);
    }
    // Three names bind three channels; the fourth port must stay untouched.
    EXPECT_TRUE(rig.ports[3].opened.empty());
    EXPECT_EQ(rig.host.logged[0], "> 14:03:22 Checking Device 1 In COM10............");
    EXPECT_EQ(rig.core->Search().InfoPanelCaption(), "Searching Devices............");
    EXPECT_EQ(rig.host.slept, 90) << "30 ms after each open";
    // The search only asks. A unit is counted when its reply arrives, and none has been given.
    EXPECT_EQ(rig.core->Search().FoundCount(), 0);
}

TEST(DeviceSearch, ConfiguredPortsAndChannelCount) {
    // The system list is empty, so any port opened must come from the file. The first line is a
    // dummy, because the parser skips line one unread and would miss a heading there.
    SearchRig rig({},
                  "x\n[Connection]\nTOTDEV=4\nDEV1=COM1\nDEV2=COM2\nDEV3=COM3\nDEV4=COM4\nDEV5="
                  "COM5\nDEV6=COM6\n");
    rig.core->BitBtnFindDevClick();
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(rig.ports[c - 1].opened.size(), 1u) << c;
    EXPECT_TRUE(rig.ports[4].opened.empty()) << "TOTDEV=4 limits the search";
    EXPECT_TRUE(rig.host.errors.empty());
}

// The search visits exactly the channels the settings file binds, channel i on DEVi, as the
// off-line start does: a channel without a DEV line is skipped, not searched with the next
// port of the list or with no port at all.
TEST(DeviceSearch, VisitsTheChannelsTheSettingsFileBinds) {
    struct Case {
        const char* lines;
        std::vector<std::string> ports;  // channels 1 … 8: the port opened, "" for none
    };
    // The last case binds DEV5 beyond TOTDEV=4, so only channel 1 is left. The third lists its DEV
    // lines out of order, yet the channels are visited in rising order.
    const Case cases[] = {
        {"DEV1=COM3\nDEV3=COM5\n", {"COM3", "", "COM5", "", "", "", "", ""}},
        {"DEV8=COM2\n", {"", "", "", "", "", "", "", "COM2"}},
        {"DEV4=COM9\nDEV2=COM10\nDEV6=COM1\n", {"", "COM10", "", "COM9", "", "COM1", "", ""}},
        {"TOTDEV=4\nDEV1=COM1\nDEV5=COM5\n", {"COM1", "", "", "", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // The two system ports appear in no expected list, so opening one shows that the search
        // fell back on the system list although the file binds ports.
        SearchRig rig({"COM77", "COM78"}, (std::string("x\n[Connection]\n") + c.lines).c_str());
        std::vector<int> bound;
        for (int ch = 1; ch <= kx::kChannels; ++ch)
            if (!c.ports[static_cast<std::size_t>(ch - 1)].empty()) bound.push_back(ch);
        // Builds the complete expected log, one line for each bound channel in rising order.
        // Comparing whole logs also catches a line for a channel that should be skipped.
        const std::vector<std::string> checking = [&] {
            std::vector<std::string> lines;
            for (int ch : bound)
                lines.push_back("> 14:03:22 Checking Device " + std::to_string(ch) + " In " +
                                c.ports[static_cast<std::size_t>(ch - 1)] + "............");
            return lines;
        }();

        // Twice: a unit unplugged in between takes its entry off the port list, and the next
        // search still visits every channel the file binds.
        for (int search = 1; search <= 2; ++search) {
            rig.host.logged.clear();
            rig.ForgetPorts();
            rig.core->BitBtnFindDevClick();
            EXPECT_TRUE(rig.host.errors.empty());
            EXPECT_EQ(rig.host.logged, checking) << "search " << search;
            EXPECT_EQ(rig.core->Search().BoundChannels(), bound);
            for (int ch = 1; ch <= kx::kChannels; ++ch) {
                const std::string& port = c.ports[static_cast<std::size_t>(ch - 1)];
                const kxtest::FakePort& fake = rig.ports[static_cast<std::size_t>(ch - 1)];
                EXPECT_EQ(fake.opened, port.empty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{port})
                    << "channel " << ch;
                EXPECT_EQ(fake.written, port.empty() ? std::vector<std::uint8_t>{} : kSyncWire)
                    << "channel " << ch;
            }
            // Plays the unplugging after each search. front() needs at least one bound channel,
            // which each case has.
            rig.core->OnRequestHangup(bound.front());
        }

        // The off-line start binds the same channels.
        rig.ForgetPorts();
        // The ports were cleared just before, otherwise the names opened by the second search
        // would satisfy the check below. Only whether a port was opened is compared here, not its
        // name or what was written.
        rig.core->StartOfflineProgrm1Click();
        EXPECT_EQ(rig.core->Search().BoundChannels(), bound);
        for (int ch = 1; ch <= kx::kChannels; ++ch)
            EXPECT_EQ(rig.ports[static_cast<std::size_t>(ch - 1)].opened.empty(),
                      c.ports[static_cast<std::size_t>(ch - 1)].empty())
                << "channel " << ch;
    }
}

// A port that cannot be opened is named in the error box with the reason the system gave; the
// search and the off-line start stop at that channel.
TEST(DeviceSearch, PortThatCannotBeOpenedIsNamedWithItsReason) {
    struct Case {
        const char* dev2;
        kx::PortOpenFailure failure;
        std::string error;
    };
    // The same port name with different failures must give different reasons. In the last case
    // DEV2= still binds channel 2, but to an empty name, so the message puts "(no port name)" in
    // its place.
    const Case cases[] = {
        {"COM4", kx::PortOpenFailure::Busy,
         "Error opening serial port COM4: in use by another program"},
        {"/dev/ttyUSB1", kx::PortOpenFailure::Missing,
         "Error opening serial port /dev/ttyUSB1: no such port (unit unplugged, or a wrong name "
         "in ConfigKxg.ini)"},
        {"/dev/ttyUSB1", kx::PortOpenFailure::NoPermission,
         "Error opening serial port /dev/ttyUSB1: permission denied (see docs/serial-ports.md)"},
        {"COM4", kx::PortOpenFailure::Unknown,
         "Error opening serial port COM4: the system refused to open it"},
        {"", kx::PortOpenFailure::Missing,
         "Error opening serial port (no port name): no such port (unit unplugged, or a wrong "
         "name in ConfigKxg.ini)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        SearchRig rig(
            {},
            (std::string("x\n[Connection]\nDEV1=COM3\nDEV2=") + c.dev2 + "\nDEV3=COM5\n").c_str());
        // Both commands run on the same rig, so errors and port records are cleared before each
        // one.
        for (void (kx::Core::*command)() :
             {&kx::Core::BitBtnFindDevClick, &kx::Core::StartOfflineProgrm1Click}) {
            rig.host.errors.clear();
            rig.ForgetPorts();
            // Index 1 is channel 2. This must follow ForgetPorts, which makes every port openable
            // again.
            rig.ports[1].openable = false;
            rig.ports[1].failure = c.failure;
            ((*rig.core).*command)();
            // Channel 1 was opened and synced before the failure on channel 2 ended the run.
            EXPECT_FALSE(rig.ports[0].written.empty());
            EXPECT_EQ(rig.host.errors, std::vector<std::string>{c.error});
            EXPECT_TRUE(rig.ports[2].opened.empty()) << "channel 3 is not reached";
        }
    }
}

TEST(DeviceSearch, NoPortsEndsAfterResettingTheChannels) {
    SearchRig rig({});
    // Makes channel 1 busy and identified first; without that, the checks after the search would
    // pass even if nothing were reset.
    rig.core->Channels().BeginOperation(1, kx::OperationCode::Idle, 500, 0);
    rig.core->Channels().MarkIdentified(1, true);
    rig.core->BitBtnFindDevClick();
    EXPECT_FALSE(rig.core->Channel(1).Busy());
    EXPECT_FALSE(rig.core->Channel(1).Identified());
    EXPECT_EQ(rig.core->Search().Ports().text, "无可用的串口");
}

TEST(Identification, RepliesTable) {
    struct Case {
        const char* what;
        int channel;
        std::vector<std::uint8_t> wire;
        bool firmware;
        bool identified;
        std::string logged;  // empty: nothing logged
        std::string panel;
    };
    // 12 + 200 = 212 characters. The expected name keeps 127 of them: the 12 letters and digits
    // and 115 x.
    const std::string longName = "Korvex200QTS" + std::string(200, 'x');
    // A found name goes to the panel for channel 1 but not for channels 2 and 3, while "not found"
    // replaces the caption even from channel 2. The letters QJ at the start of the payload lead to
    // an upgrade although the name is unknown. With length field 0 the name is in the packet but
    // does not count. In the bad escape case 0xDB is followed by 0x01, which is no SLIP escape
    // pair, so the frame changes nothing.
    const Case cases[] = {
        {"plain", 1, IdentFrame("Korvex200QTS"), false, true,
         "> 14:03:22 Channel 1: 找到设备：Korvex200QTS!", "Korvex200QTS"},
        {"more text", 1, IdentFrame("Korvex200QTS V2"), false, true,
         "> 14:03:22 Channel 1: 找到设备：Korvex200QTS V2!", "Korvex200QTS V2"},
        {"channel 3 leaves the panel", 3, IdentFrame("Korvex200QTS"), false, true,
         "> 14:03:22 Channel 3: 找到设备：Korvex200QTS!", "Searching Devices............"},
        {"long name is cut", 2, IdentFrame(longName), false, true,
         "> 14:03:22 Channel 2: 找到设备：" + longName.substr(0, 127) + "!",
         "Searching Devices............"},
        {"other firmware, file loaded: upgrade", 1, IdentFrame("Korvex200 old"), true, true,
         "> 14:03:22 开始升级编程器1固件......", "Searching Devices............"},
        {"other firmware, no file", 1, IdentFrame("Korvex200 old"), false, false, "",
         "Searching Devices............"},
        {"marker letters: upgrade", 1, IdentFrame("Gadget", "QJ"), true, true,
         "> 14:03:22 开始升级编程器1固件......", "Searching Devices............"},
        {"unknown name", 2, IdentFrame("Gadget"), false, false, "> 14:03:22 Channel 2: 未找到设备!",
         "未找到设备！"},
        {"length field 0", 2, IdentFrame("Korvex200QTS", "", 0), false, false,
         "> 14:03:22 Channel 2: 未找到设备!", "未找到设备！"},
        {"bad escape is ignored",
         1,
         {0xC0, 0xA3, 0xA5, 0x35, 0xDB, 0x01, 0, 0, 0, 0, 0xC0},
         false,
         false,
         "",
         "Searching Devices............"},
    };
    for (const Case& c : cases) {
        SearchRig rig({"A", "B", "C"});
        if (c.firmware) {
            const std::vector<std::uint8_t> firmware(8192, 0x3C);
            ASSERT_TRUE(
                rig.core->Firmware().LoadFirmware("VozIRID.FWR", kx::fw::Pack(firmware, {})));
        }
        // Must come before the reply: it sets the "Searching" caption that several cases expect to
        // find unchanged. Its own log lines are then cleared, so that an empty log means the reply
        // logged nothing.
        rig.core->BitBtnFindDevClick();
        rig.host.logged.clear();
        rig.Reply(c.channel, c.wire);
        EXPECT_EQ(rig.core->Channel(c.channel).Identified(), c.identified) << c.what;
        // An upgrade marks the channel identified but does not count a unit found.
        const bool found = c.logged.find("找到设备：") != std::string::npos;
        EXPECT_EQ(rig.core->Search().FoundCount(), found ? 1 : 0) << c.what;
        EXPECT_EQ(rig.host.logged.empty() ? "" : rig.host.logged.back(), c.logged) << c.what;
        EXPECT_EQ(rig.core->Search().InfoPanelCaption(), c.panel) << c.what;
    }
}

TEST(Identification, NameEndsWithThePacketAndNoEarlierBytesJoinIt) {
    SearchRig rig({"A"});
    rig.core->BitBtnFindDevClick();
    // A long packet first leaves bytes in PacketBuffer; a short name packet whose end mark
    // would lie beyond its own end must not pick them up.
    std::vector<std::uint8_t> filler(kx::kPacketBufferSize + 2, 'Z');
    // Between the two end marks lie exactly kPacketBufferSize letters, enough to fill the buffer
    // to its last byte, which the ASSERT below confirms.
    filler.front() = filler.back() = 0xC0;
    rig.Reply(1, filler);
    ASSERT_EQ(rig.core->Channel(1).Buffers().PacketBuffer.back(), 'Z');
    // The length field claims a payload up to offset 8 + 40 = 48, but the packet ends at 28 + 12 =
    // 40, with neither a closing zero nor CRC bytes. Reading on to 48 would add eight stale Z to
    // the name.
    std::vector<std::uint8_t> packet = {0xA3, 0xA5, 0x35, 0, 0, 0, 40, 0};
    packet.resize(28, 0);
    for (char ch : std::string("Korvex200QTS")) packet.push_back(static_cast<std::uint8_t>(ch));
    std::vector<std::uint8_t> wire(packet.size() * 2 + 7);
    wire.resize(
        kx::EncodeFrame(packet.data(), static_cast<std::uint16_t>(packet.size()), wire.data()));
    rig.Reply(1, wire);
    EXPECT_TRUE(rig.core->Channel(1).Identified());
    EXPECT_EQ(rig.core->Search().InfoPanelCaption(), "Korvex200QTS");
}
