// Operations on simulated units: every command path, replies, failures and time-outs, with
// the core and the units advanced tick by tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "fakes.h"
#include "tests/support/SimLink.h"

using kx::GaugeColour;
using kx::OperationCode;
using kxsim::RequestKind;
using kxsim::SimBench;
using kxsim::UnitConfig;

namespace {

// A bench after start-up and the automatic search, with a chip chosen and an image loaded.
struct Scenario {
    // Declared before the bench, so it is destroyed after it: the core that was given this
    // directory is gone before the directory's own destructor runs.
    kxtest::TempDir dir;
    std::unique_ptr<SimBench> bench;

    // Passing nullptr for chip stops after the search, with no chip chosen and no image loaded;
    // PreconditionsAskForChipAndImage relies on that.
    explicit Scenario(int units = 8, std::vector<UnitConfig> configs = {},
                      const char* chip = "FU6812L") {
        bench = std::make_unique<SimBench>(units, std::move(configs));
        // The order matters: the core is started on the directory first, then the timer handler
        // begins the search, and Pump lets the units' answers through. FoundCount can be read as
        // soon as the constructor returns.
        Core().FormShow(dir.str(), {});
        Core().Timer2Timer();
        bench->Pump();
        if (chip != nullptr) {
            // EXPECT rather than ASSERT, because a fatal gtest assertion returns from the function
            // and cannot be used in a constructor.
            EXPECT_TRUE(Core().Job().SelectChipByName(chip));
            // The image takes its size from the settings of the selected chip, so this has to
            // follow the selection.
            LoadImage();
        }
        // Tests index into the log and look at its front, so the start-up and search lines must
        // go. The outcomes are not cleared here; a test that examines the first outcome clears
        // them itself.
        Host().logged.clear();
    }
    kx::Core& Core() { return bench->Core(); }
    kxsim::BenchHost& Host() { return bench->Host(); }

    void LoadImage() {
        auto& core = Core();
        // FlashEnd is the last valid address, not the size, hence the + 1.
        std::vector<std::uint8_t> image(core.Job().Settings().FlashEnd + 1);
        // The product repeats after 256 bytes, and the shifted term adds one for each further 512
        // bytes: address 0 holds 0, address 1 holds 31, address 512 holds 1. A block written 512
        // bytes off its place therefore does not compare equal.
        for (std::uint32_t a = 0; a < image.size(); ++a)
            image[a] = static_cast<std::uint8_t>(a * 31 + (a >> 9));
        core.Image().LoadBytes(core.Job().Settings().FlashStart, image);
    }
    // The result tells whether the bench came to rest within maxTicks. Callers wrap it in
    // ASSERT_TRUE, since the checks that follow assume finished operations.
    bool Run(int maxTicks = 20000) { return bench->RunUntilIdle(maxTicks); }

    // The channel's own log lines, without the time and prefix.
    std::vector<std::string> ChannelLines(int c) {
        // The colon belongs to the search text, so that channel 1 cannot match a line of a channel
        // 10 or higher.
        const std::string prefix = " Channel " + std::to_string(c) + ": ";
        std::vector<std::string> lines;
        for (const auto& line : Host().logged) {
            const auto at = line.find(prefix);
            // The text after the prefix is kept: "> 14:03:22 Channel 1: X" becomes "X". Lines
            // without the prefix, such as the separator and the time-out messages, do not show up
            // here; use Logged for those.
            if (at != std::string::npos) lines.push_back(line.substr(at + prefix.size()));
        }
        return lines;
    }
    // Finds the text anywhere in a line, with or without a channel prefix.
    bool Logged(const std::string& text) {
        return std::any_of(Host().logged.begin(), Host().logged.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    // Compares the unit's chip with the image as it is now, so the image must not be altered
    // between programming and this call unless a difference is wanted.
    bool FlashMatchesImage(int unit) {
        const auto& chip = bench->Unit(unit).ChipState();
        // The whole flash is compared, FlashEnd included, so bytes beyond a short loaded file
        // count as well.
        for (std::uint32_t a = 0; a <= Core().Job().Settings().FlashEnd; ++a) {
            if (chip.Read(a) != Core().Image().Target()[a]) return false;
        }
        return true;
    }
};

// Matches on the request kind alone; the rest of the match keeps its defaults.
kxsim::FaultRule DelayOf(RequestKind kind, std::uint32_t ticks) {
    kxsim::FaultRule rule;
    rule.match.kind = kind;
    rule.action = kxsim::FaultAction::Delay;
    rule.ticks = ticks;
    return rule;
}

// Builds n unit configurations and lets edit change each one. The number passed to edit starts at
// 1, like channels and units in the tests, while the vector index starts at 0.
std::vector<UnitConfig> Configs(int n, const std::function<void(int, UnitConfig&)>& edit) {
    std::vector<UnitConfig> configs(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) edit(i + 1, configs[static_cast<std::size_t>(i)]);
    return configs;
}

}  // namespace

// The plain path on blank chips is blank check, programming, verify, with two log lines for each
// step and no erase in between.
TEST(Operations, AutomaticProgrammingOnEightBlankChips) {
    Scenario s;
    EXPECT_EQ(s.Core().Search().FoundCount(), 8);
    s.Core().AutoSpdBtnClick();
    ASSERT_TRUE(s.Run());
    for (int c = 1; c <= 8; ++c) {
        const auto lines = s.ChannelLines(c);
        // Fatal on purpose: the checks below index lines[0] to lines[5].
        ASSERT_EQ(lines.size(), 6u) << c;
        EXPECT_EQ(lines[0], "芯片查空......");
        EXPECT_EQ(lines[1], "芯片 ：芯片为空！");
        EXPECT_EQ(lines[2], "芯片 ：开始芯片编程...");
        EXPECT_EQ(lines[3], "芯片 ：编程操作成功！");
        EXPECT_EQ(lines[4], "芯片 ：开始Flash数据校验......");
        char verify[64];
        // The verify line is built from the CRC in the job settings, so the test also ties the CRC
        // the chip reports to the loaded image.
        std::snprintf(verify, sizeof verify, "Verify Success : Chip CRC16 is 0x%04X.",
                      s.Core().Job().Settings().FlashCrc);
        EXPECT_EQ(lines[5], verify);
        EXPECT_EQ(s.Core().Channel(c).gauge().colour, GaugeColour::Blue);
        EXPECT_FALSE(s.Core().Channel(c).Busy());
        EXPECT_TRUE(s.FlashMatchesImage(c)) << c;
        // Violations()[0] is part of the failure message, which gtest evaluates only when the
        // check fails, so it is not reached with an empty list.
        EXPECT_TRUE(s.bench->Unit(c).Violations().empty()) << s.bench->Unit(c).Violations()[0];
    }
    // The separator carries no channel prefix and precedes the channel lines, which is why it is
    // looked up in the raw log and not through ChannelLines.
    EXPECT_EQ(s.Host().logged.front(), "...........................................");
}

TEST(Operations, AutomaticProgrammingErasesFirstWhenNeeded) {
    struct Case {
        const char* what;
        std::function<void(UnitConfig&)> chip;
        const char* line;
    };
    // A chip that is merely not blank is announced with its own erase line, while both kinds of
    // protection share one wording.
    const Case cases[] = {
        {"not blank", [](UnitConfig& u) { u.chip.blank = false; }, "芯片 ：芯片擦除......"},
        {"read-protected", [](UnitConfig& u) { u.chip.readProtected = true; },
         "芯片 ：芯片已保护，擦除芯片..."},
        {"write-protected", [](UnitConfig& u) { u.chip.writeProtected = true; },
         "芯片 ：芯片已保护，擦除芯片..."},
    };
    for (const Case& c : cases) {
        // One unit is enough here, so the unit number handed to the editing function is ignored.
        Scenario s(1, Configs(1, [&](int, UnitConfig& u) { c.chip(u); }));
        s.Core().AutoSpdBtnClick();
        ASSERT_TRUE(s.Run()) << c.what;
        const auto lines = s.ChannelLines(1);
        const auto at = std::find(lines.begin(), lines.end(), c.line);
        // Both iterators are checked before at[1] is read below; without the second check a log
        // ending at the erase announcement would be read past its end.
        ASSERT_NE(at, lines.end()) << c.what;
        ASSERT_NE(at + 1, lines.end()) << c.what;
        EXPECT_EQ(at[1], "芯片 ：擦除芯片操作成功！") << c.what;
        EXPECT_NE(lines.back().find("Verify Success"), std::string::npos) << c.what;
        EXPECT_TRUE(s.FlashMatchesImage(1)) << c.what;
        // One erase has to be enough: neither the blank check nor the protection may lead to a
        // second one.
        EXPECT_EQ(s.bench->Unit(1).CountOf(RequestKind::Erase), 1u) << c.what;
    }
}

// Each row prepares the chips, calls one command through a member pointer and names the expected
// ending. Failing checks are in the table too, because a red ending must finish the channel just
// as a blue one does.
TEST(Operations, SingleStepsReportTheirOutcome) {
    struct Case {
        const char* what;
        std::function<void(UnitConfig&)> chip;
        void (kx::Core::*command)();
        // The beginning of the channel's last line, not the whole of it; the verify row leaves out
        // the CRC values that follow.
        std::string last;
        GaugeColour colour;
    };
    const Case cases[] = {
        {"blank check, not blank", [](UnitConfig& u) { u.chip.blank = false; },
         &kx::Core::SpdBtnBlankChkClick, "芯片 ：芯片不为空！", GaugeColour::Red},
        {"blank check, read-protected", [](UnitConfig& u) { u.chip.readProtected = true; },
         &kx::Core::SpdBtnBlankChkClick, "芯片已被读保护！", GaugeColour::Red},
        {"blank check, blank", [](UnitConfig&) {}, &kx::Core::SpdBtnBlankChkClick,
         "芯片 ：芯片为空！", GaugeColour::Blue},
        {"erase", [](UnitConfig& u) { u.chip.blank = false; }, &kx::Core::SpdBtnEraseClick,
         "芯片 ：擦除芯片操作成功！", GaugeColour::Blue},
        {"program", [](UnitConfig&) {}, &kx::Core::SpdBtnProgClick, "芯片 ：编程操作成功！",
         GaugeColour::Blue},
        {"verify of a blank chip", [](UnitConfig&) {}, &kx::Core::SpdBtnVerifyClick,
         "Verify Error : Chip CRC16 is", GaugeColour::Red},
        {"chip missing", [](UnitConfig& u) { u.chip.present = false; }, &kx::Core::SpdBtnEraseClick,
         "芯片没有响应！", GaugeColour::Red},
    };
    for (const Case& c : cases) {
        // Both units get the same chip state, so the row's expectation holds for channel 1 and
        // channel 2 alike.
        Scenario s(2, Configs(2, [&](int, UnitConfig& u) { c.chip(u); }));
        (s.Core().*c.command)();
        ASSERT_TRUE(s.Run()) << c.what;
        for (int ch = 1; ch <= 2; ++ch) {
            const auto lines = s.ChannelLines(ch);
            ASSERT_FALSE(lines.empty()) << c.what;
            // rfind with position 0 can match only at the start, which makes it a prefix test.
            EXPECT_EQ(lines.back().rfind(c.last, 0), 0u) << c.what << ": " << lines.back();
            EXPECT_EQ(s.Core().Channel(ch).gauge().colour, c.colour) << c.what;
            // The gauge is full after a failure as well; the colour alone tells the two endings
            // apart.
            EXPECT_EQ(s.Core().Channel(ch).gauge().position, s.Core().Channel(ch).gauge().maximum)
                << c.what;
        }
    }
}

// A binary loaded at an offset lies at that chip address in the image; the blocks carry the
// image from the flash start, so the units hold it at the same address and verify it.
TEST(Operations, BinaryAtAnOffsetIsProgrammedAtItsAddress) {
    // The offset is the text the user would type; the address is where the first byte of the file
    // must end up. 0x25 lands at 0x20, so offsets are rounded down, while 0x1FF0 is kept as it is.
    struct Case {
        const char* offset;
        std::uint32_t address;
    };
    const Case cases[] = {{"0x100", 0x100}, {"0x25", 0x20}, {"0x1FF0", 0x1FF0}, {"0", 0}};
    // 5000 bytes fit at each of the addresses: the highest, 0x1FF0, is 8176, so the file ends
    // before 13176, well inside the 32 KiB of this chip.
    std::string file(5000, '\0');
    // The factor 13 is odd, so 256 neighbouring bytes are all different and a shifted copy is
    // noticed. The file starts with 7, 20, 33.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 13 + 7);
    for (const Case& c : cases) {
        Scenario s(2, {}, "FU6813L");
        const std::string path = (s.dir.path() / "app.bin").string();
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before it is opened below.
        std::ofstream(path, std::ios::binary) << file;
        // The answer to the offset question has to be in place before OpenObjectFile runs.
        s.Host().offsetAnswer = c.offset;
        ASSERT_TRUE(s.Core().Image().OpenObjectFile(path)) << c.offset;
        s.Host().logged.clear();
        s.Core().AutoSpdBtnClick();
        ASSERT_TRUE(s.Run()) << c.offset;
        for (int ch = 1; ch <= 2; ++ch) {
            const std::string last = s.ChannelLines(ch).back();
            EXPECT_EQ(last.rfind("Verify Success", 0), 0u) << c.offset << ": " << last;
            const auto& chip = s.bench->Unit(ch).ChipState();
            std::string held(file.size(), '\0');
            for (std::size_t k = 0; k < file.size(); ++k)
                held[k] = static_cast<char>(chip.Read(c.address + static_cast<std::uint32_t>(k)));
            EXPECT_EQ(held, file) << c.offset;
            // The constructor had already loaded a patterned image. For offset 0x100 it held 130
            // at this address, 5256 (5256 * 31 + 10, low byte), so a zero also shows that opening
            // the file replaced the earlier content.
            EXPECT_EQ(chip.Read(c.address + static_cast<std::uint32_t>(file.size())), 0)
                << c.offset << ": the image past the file is programmed as zeros";
        }
    }
}

// The chip keeps what was programmed while the image in the core is changed, so the two checksums
// differ and the verify has to report both.
TEST(Operations, VerifyMismatchLogsBothCrcValues) {
    Scenario s(1);
    s.Core().SpdBtnProgClick();
    ASSERT_TRUE(s.Run());
    // The image changed after programming.
    const std::uint8_t flipped = s.Core().Image().Target()[5] ^ 0xFF;
    // A single byte is replaced at address 5. Its bits are inverted, so it differs from the
    // programmed byte whatever the pattern held there.
    ASSERT_TRUE(s.Core().Image().LoadBytes(5, {&flipped, 1}));
    s.Core().Image().ReportRanges(s.Core().Job().Settings().FlashStart,
                                  s.Core().Job().Settings().FlashEnd);
    s.Host().logged.clear();
    s.Core().SpdBtnVerifyClick();
    ASSERT_TRUE(s.Run());
    const std::string last = s.ChannelLines(1).back();
    EXPECT_EQ(last.rfind("Verify Error : Chip CRC16 is 0x", 0), 0u) << last;
    // The length is compared instead of the values: two CRCs of four hexadecimal digits and the
    // final full stop must be present.
    EXPECT_EQ(last.size(), std::string("Verify Error : Chip CRC16 is 0x0000/0x0000.").size());
    EXPECT_EQ(s.Core().Channel(1).gauge().colour, GaugeColour::Red);
}

// A download hands the job to the unit instead of programming the chip step by step: settings
// first, then the flash image in blocks, then the start request.
TEST(Operations, DownloadSendsSettingsBlocksAndStart) {
    Scenario s(1, {}, "FU6813L");  // 32 KiB
    s.Core().SpdBtnDownLoadClick();
    // Read before the bench runs, so the gauge's range must be set by the click itself. It is 32
    // for a chip of 32 KiB.
    EXPECT_EQ(s.Core().Channel(1).gauge().maximum, 32u);
    ASSERT_TRUE(s.Run());
    const auto& received = s.bench->Unit(1).Received();
    // The unit has already received the requests of the search, so only the last ten are compared:
    // one settings request, eight data blocks and one start. Eight blocks for 0x8000 bytes make 4
    // KiB each.
    std::vector<RequestKind> tail(received.end() - 10, received.end());
    std::vector<RequestKind> expected = {RequestKind::Settings};
    for (int i = 0; i < 8; ++i) expected.push_back(RequestKind::FlashData);
    expected.push_back(RequestKind::Start);
    EXPECT_EQ(tail, expected);
    // The start request sets the unit producing; its reports follow the download's line.
    const auto lines = s.ChannelLines(1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "数据下载成功！"), lines.end());
    const auto& image = s.bench->Unit(1).Image();
    // Guards the comparison below, which reads 0x8000 bytes from the unit's copy.
    ASSERT_GE(image.size(), 0x8000u);
    EXPECT_TRUE(
        std::equal(image.begin(), image.begin() + 0x8000, s.Core().Image().Target().begin()));
    ASSERT_TRUE(s.bench->Unit(1).Settings().has_value());
    EXPECT_EQ(s.bench->Unit(1).Settings()->ChipName(), "FU6813L");
    EXPECT_EQ(s.bench->Unit(1).Settings()->FlashKB(), 32);
    EXPECT_TRUE(s.bench->Unit(1).Violations().empty());
}

// The automatic command and the others choose their slots differently, which shows only when the
// answering units leave a gap.
TEST(Operations, SlotsVisitedByAutoAndByTheOtherCommands) {
    // Units on slots 1 and 3 answer; slot 2 stays silent, so FoundCount is 2.
    Scenario s(3, Configs(3, [](int n, UnitConfig& u) {
                   // Silent from the first request on, so the search does not find this unit.
                   if (n == 2) u.silentFrom = 1;
               }));
    EXPECT_EQ(s.Core().Search().FoundCount(), 2);
    s.Core().AutoSpdBtnClick();
    // Slot 3 is started although only two units were found: the automatic command reaches beyond
    // FoundCount.
    EXPECT_TRUE(s.Core().Channel(1).Busy());
    EXPECT_TRUE(s.Core().Channel(3).Busy());
    // Channel 3 must be at rest before the download, otherwise its Busy flag would be left over
    // from this run.
    ASSERT_TRUE(s.Run());
    s.Host().logged.clear();
    s.Core().SpdBtnDownLoadClick();
    EXPECT_TRUE(s.Core().Channel(1).Busy());
    EXPECT_FALSE(s.Core().Channel(3).Busy()) << "download visits slots 1 … FoundCount";
    ASSERT_TRUE(s.Run());
}

TEST(Operations, SecondPressLeavesBusyChannelsAlone) {
    Scenario s(2, Configs(2, [](int n, UnitConfig& u) {
                   // The delay keeps channel 1 waiting for its blank check reply across the second
                   // press, which comes after two ticks.
                   if (n == 1) u.faults.push_back(DelayOf(RequestKind::BlankCheck, 20));
               }));
    s.Core().AutoSpdBtnClick();
    s.bench->Tick(2);
    ASSERT_TRUE(s.Core().Channel(1).Busy());
    s.Core().AutoSpdBtnClick();
    ASSERT_TRUE(s.Run());
    // Channel 1 ignored the second press, so its unit saw one blank check. Unit 2 answers without
    // the delay, and its channel takes the second press and checks again.
    EXPECT_EQ(s.bench->Unit(1).CountOf(RequestKind::BlankCheck), 1u);
    EXPECT_EQ(s.bench->Unit(2).CountOf(RequestKind::BlankCheck), 2u);
}

// The first half pins down the tick at which a silent unit times out. The second half lets a reply
// arrive after its time-out, when it must neither log anything nor revive the operation.
TEST(Operations, SilenceTimesOutAndALateReplyOnlyClearsBusy) {
    Scenario s(2, Configs(2, [](int n, UnitConfig& u) {
                   if (n == 1) u.silentFrom = 2;  // nothing after the sync
                   // past the 500-tick blank check time-out
                   if (n == 2) u.faults.push_back(DelayOf(RequestKind::BlankCheck, 700));
               }));
    s.Core().SpdBtnDownLoadClick();
    // One tick short of the limit: the message must be absent after 499 ticks and present after
    // 500.
    s.bench->Tick(499);
    EXPECT_FALSE(s.Logged("编程器 1 ：操作超时！"));
    s.bench->Tick(1);
    EXPECT_TRUE(s.Logged("编程器 1 ：操作超时！"));
    EXPECT_EQ(s.Core().Channel(1).gauge().colour, GaugeColour::Red);

    s.Host().logged.clear();
    s.Core().SpdBtnBlankChkClick();
    s.bench->Tick(600);
    // The blank check's time-out names the chip, whereas the download's names the programmer.
    // Neither line has the channel prefix, hence Logged.
    EXPECT_TRUE(s.Logged("芯片 2 ：操作超时！"));
    // The operation is given up at the time-out, before the unit has answered; the outstanding
    // reply arrives after 700 ticks.
    EXPECT_EQ(s.Core().Channel(2).Operation(), OperationCode::Idle);
    // Taken at tick 600; the 200 ticks that follow take the bench past tick 700.
    const auto before = s.Host().logged.size();
    s.bench->Tick(200);  // the late reply arrives
    EXPECT_EQ(s.Host().logged.size(), before) << "no message for a late reply";
    EXPECT_FALSE(s.Core().Channel(2).Busy());
}

TEST(Operations, FailureStatusStopsOneChannelOnly) {
    Scenario s(2, Configs(2, [](int n, UnitConfig& u) {
                   if (n == 2) {
                       kxsim::FaultRule rule;
                       rule.match.kind = RequestKind::ProgramBlock;
                       // The fault hits a later block than the first, so programming is already
                       // under way on this channel when it fails.
                       rule.match.nth = 3;
                       rule.action = kxsim::FaultAction::Status;
                       rule.status = 0x2C;
                       u.faults.push_back(rule);
                   }
               }));
    s.Core().AutoSpdBtnClick();
    ASSERT_TRUE(s.Run());
    // The failing status is turned into its message and is the last thing the channel logs: no
    // verify follows a failed block.
    EXPECT_EQ(s.ChannelLines(2).back(), "Flash Memory错误！");
    EXPECT_EQ(s.Core().Channel(2).gauge().colour, GaugeColour::Red);
    EXPECT_NE(s.ChannelLines(1).back().find("Verify Success"), std::string::npos);
}

TEST(Operations, NoisyChunkedLineStillProgramsEveryChannel) {
    Scenario s(4, Configs(4, [](int n, UnitConfig& u) {
                   // The units get chunk sizes 4, 5, 6 and 7, so their replies are cut at
                   // different places and must be put together for each channel separately.
                   u.chunkSize = static_cast<std::size_t>(3 + n);
                   u.noise = true;
               }));
    s.Core().AutoSpdBtnClick();
    ASSERT_TRUE(s.Run());
    for (int c = 1; c <= 4; ++c) {
        EXPECT_NE(s.ChannelLines(c).back().find("Verify Success"), std::string::npos) << c;
        EXPECT_TRUE(s.FlashMatchesImage(c));
    }
}

TEST(Operations, CorruptedReplyIsACheckError) {
    Scenario s(1, Configs(1, [](int, UnitConfig& u) {
                   kxsim::FaultRule rule;
                   rule.match.kind = RequestKind::BlankCheck;
                   rule.action = kxsim::FaultAction::Corrupt;
                   u.faults.push_back(rule);
               }));
    s.Core().SpdBtnBlankChkClick();
    ASSERT_TRUE(s.Run());
    // Being the last line, it shows that a damaged reply is reported as a check error and not read
    // as a blank check result.
    EXPECT_EQ(s.ChannelLines(1).back(), "数据包校验错误！");
}

// Two refusals: a chip without an image, then no chip. In both cases the host gets a message
// asking for what is lacking.
TEST(Operations, PreconditionsAskForChipAndImage) {
    Scenario s(1);
    // Another chip: the image loaded for the first no longer counts.
    ASSERT_TRUE(s.Core().Job().SelectChipByName("FU6811N"));
    ASSERT_FALSE(s.Core().Image().Loaded());
    s.Host().logged.clear();
    s.Core().AutoSpdBtnClick();
    EXPECT_EQ(s.Host().messages.back(), "请加载目标文件！");
    // The separator is written before the image is checked, and nothing may follow it, so no
    // channel was started.
    EXPECT_EQ(s.Host().logged,
              std::vector<std::string>{"..........................................."});
    Scenario none(1, {}, nullptr);
    none.Core().SpdBtnEraseClick();
    EXPECT_EQ(none.Host().messages.back(), "请选择并确认芯片型号！");
    EXPECT_FALSE(none.Core().Channel(1).Busy());
}

TEST(Operations, ChannelOneReads) {
    Scenario s(2);
    // Programs the chips first, so that the reads below have known content to return.
    s.Core().SpdBtnProgClick();
    ASSERT_TRUE(s.Run());
    s.Host().logged.clear();

    s.Core().ReadRV32xxChipID1Click();
    ASSERT_TRUE(s.Run());
    const auto uid = s.bench->Unit(1).ChipState().uid;
    std::string expected = "芯片 ：UID=";
    for (auto b : uid) {
        // Two hexadecimal digits, a space and the terminating zero fill the four bytes. The space
        // after the last byte stays in the expected line.
        char t[4];
        std::snprintf(t, sizeof t, "%02X ", b);
        expected += t;
    }
    EXPECT_EQ(s.ChannelLines(1).back(), expected);
    // The end outcome carries the ID's bytes themselves, for the front ends.
    const kx::OperationEnded* idEnd = nullptr;
    for (const kx::Outcome& o : s.Host().outcomes)
        if (const auto* e = std::get_if<kx::OperationEnded>(&o);
            e != nullptr && e->command == kx::Command::ReadChipId)
            idEnd = e;
    ASSERT_NE(idEnd, nullptr);
    EXPECT_EQ(idEnd->result, kx::EndResult::Ok);
    EXPECT_EQ(idEnd->data, std::vector<std::uint8_t>(uid.begin(), uid.end()));

    s.Core().ReadChipCheckSum1Click();
    ASSERT_TRUE(s.Run());
    EXPECT_EQ(s.ChannelLines(1).back().rfind("Read Chip CRC16 is 0x", 0), 0u);
    EXPECT_TRUE(s.ChannelLines(2).empty()) << "channel 1 only";

    // Memory read into a fresh image.
    const std::vector<std::uint8_t> zeros(s.Core().Job().Settings().FlashEnd + 1, 0);
    // The zeros wipe the pattern from the core's image. Without them the comparison after the
    // memory read could pass on bytes that were there before.
    ASSERT_TRUE(s.Core().Image().LoadBytes(0, zeros));
    // Another chip and back: the image no longer counts as loaded.
    ASSERT_TRUE(s.Core().Job().SelectChipByName("FU6811N"));
    ASSERT_TRUE(s.Core().Job().SelectChipByName("FU6812L"));
    ASSERT_FALSE(s.Core().Image().Loaded());
    s.Core().ReadChipMemory1Click();
    ASSERT_TRUE(s.Run());
    EXPECT_EQ(s.ChannelLines(1).back(), "芯片 ：Main Flash读取成功！");
    EXPECT_TRUE(s.Core().Image().Loaded());
    // The image now comes from the chip, so this compares the read-back with its source.
    EXPECT_TRUE(s.FlashMatchesImage(1));
    EXPECT_EQ(s.Core().Image().MainGrid().rows, 1024u);

    // Read address: no message, the gauge stays at 250 of 500.
    const auto lines = s.Host().logged.size();
    s.Core().ReadAddress1Click();
    ASSERT_TRUE(s.Run());
    EXPECT_EQ(s.Host().logged.size(), lines);
    EXPECT_EQ(s.Core().Channel(1).gauge().position, 250u);
    EXPECT_EQ(s.Core().Channel(1).gauge().maximum, 500u);
    // Run has reported the bench idle, yet the operation code still says ReadAddress. The code by
    // itself therefore does not tell whether a channel is free; Busy does.
    EXPECT_EQ(s.Core().Channel(1).Operation(), OperationCode::ReadAddress);
}

// How each channel-1 read starts: its log line (a channel line, a plain line, or none), and
// whether a busy channel 1 refuses it or is started over.
TEST(Operations, ChannelOneReadStarts) {
    using Click = void (kx::Core::*)();
    struct Case {
        const char* name;
        Click click;
        kx::Command command;
        const char* line;  // the log line the start tells; "" for none
        // The memory read alone is refused on a busy channel; the other three replace the
        // operation that is running.
        bool refusedWhileBusy;
    };
    const Case cases[] = {
        {"memory", &kx::Core::ReadChipMemory1Click, kx::Command::ReadMemory,
         "> 14:03:22 Channel 1: 读取芯片Main Flash......", true},
        {"crc", &kx::Core::ReadChipCheckSum1Click, kx::Command::ReadChipCrc,
         "> 14:03:22 读取芯片CRC16校验和......", false},
        {"id", &kx::Core::ReadRV32xxChipID1Click, kx::Command::ReadChipId,
         "> 14:03:22 读取芯片......", false},
        {"address", &kx::Core::ReadAddress1Click, kx::Command::ReadAddress, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario idle(2);
        // The constructor leaves the outcomes of the search in place, and the check below wants
        // the first one after the click.
        idle.Host().outcomes.clear();
        (idle.Core().*c.click)();
        std::vector<std::string> expected;
        if (*c.line != '\0') expected.push_back(c.line);
        EXPECT_EQ(idle.Host().logged, expected);
        ASSERT_FALSE(idle.Host().outcomes.empty());
        const auto* started = std::get_if<kx::OperationStarted>(&idle.Host().outcomes.front());
        ASSERT_NE(started, nullptr);
        EXPECT_EQ(started->channel, 1);
        EXPECT_EQ(started->command, c.command);
        EXPECT_TRUE(idle.Core().Channel(1).Busy());
        EXPECT_FALSE(idle.Core().Channel(2).Busy()) << "channel 1 only";

        Scenario busy(2);
        // The bench is not advanced afterwards, so the erase is still waiting for its reply when
        // the read is clicked.
        busy.Core().SpdBtnEraseClick();
        ASSERT_TRUE(busy.Core().Channel(1).Busy());
        busy.Host().outcomes.clear();
        (busy.Core().*c.click)();
        ASSERT_FALSE(busy.Host().outcomes.empty());
        const auto* refused = std::get_if<kx::CommandRefused>(&busy.Host().outcomes.front());
        // Checks both directions: a refusal where one is expected, and none where the read starts
        // over.
        EXPECT_EQ(refused != nullptr, c.refusedWhileBusy);
        if (refused != nullptr) {
            // Channel 1 is the one candidate for these reads, so when it is busy no unit is left
            // and the reason is the same as with none connected.
            EXPECT_EQ(refused->reason, kx::CommandRefused::Reason::NoUnits);
            EXPECT_EQ(busy.Core().Channel(1).Operation(), OperationCode::Erase);
        } else {
            EXPECT_EQ(busy.Core().Channel(1).RunningCommand(), c.command);
        }
    }
}

// No ticks are run after the click: the start requests must have reached the units by the time the
// handler returns.
TEST(Operations, OfflineStart) {
    Scenario s(3);
    s.Core().StartOfflineProgrm1Click();
    EXPECT_EQ(s.Host().logged.front(), "> 14:03:22 Start Off-Line Programming......");
    for (int c = 1; c <= 3; ++c) {
        // An off-line start does not keep the identification made by the search.
        EXPECT_FALSE(s.Core().Channel(c).Identified());
        EXPECT_EQ(s.bench->Unit(c).Received().back(), RequestKind::Start);
    }

    Scenario none(1);
    none.bench->Unplug(1);
    none.bench->Pump();
    none.Host().logged.clear();
    none.Core().StartOfflineProgrm1Click();
    // The announcement is still written when no port is there, but nothing may follow it.
    EXPECT_EQ(none.Host().logged.size(), 1u);
    EXPECT_TRUE(none.Core().Search().Ports().items.empty());
}

// With ports bound in the settings file the off-line start opens those, channel i on DEVi,
// whatever order a listing would give; the port list stays as the search needs it.
TEST(Operations, OfflineStartBindsTheSettingsFilePorts) {
    struct Case {
        const char* lines;
        // Read off the DEV lines: DEV1=SIM3 puts unit 3 on channel 1, so the first row is 3, 1, 2
        // and a channel without a line is 0.
        std::vector<int> units;  // the unit on channels 1 … 4; 0: no port opened
        std::vector<std::string> list;
    };
    const Case cases[] = {
        {"DEV1=SIM3\nDEV2=SIM1\nDEV3=SIM2\n", {3, 1, 2, 0}, {"SIM1", "SIM2", "SIM3"}},
        {"DEV1=SIM3\nDEV4=SIM2\n", {3, 0, 0, 2}, {"SIM2", "SIM3"}},
    };
    for (const Case& c : cases) {
        kxtest::TempDir dir;
        // The file must exist before FormShow is called on its directory. Scenario creates its own
        // directory and starts at once, so this test builds the bench by hand.
        std::ofstream(dir.path() / "ConfigKxg.ini") << "Korvex200QTS\n[Connection]\nTOTDEV=4\n"
                                                    << c.lines;
        SimBench bench(3);
        auto& core = bench.Core();
        core.FormShow(dir.str(), {});
        ASSERT_TRUE(core.Search().PortsConfigured()) << c.lines;

        // No search has run yet, so the ports opened here can come only from the settings file.
        core.StartOfflineProgrm1Click();
        EXPECT_TRUE(bench.Host().errors.empty()) << c.lines;
        for (int ch = 1; ch <= 4; ++ch) {
            const int unit = c.units[static_cast<std::size_t>(ch - 1)];
            EXPECT_EQ(bench.Port(ch).UnitNumber(), unit) << c.lines << ch;
            if (unit != 0) {
                EXPECT_EQ(bench.Unit(unit).Received().back(), RequestKind::Start) << c.lines << ch;
            }
        }
        // In the second row SIM1 is plugged in but not bound, and the list leaves it out. The list
        // is in name order, not in channel order.
        EXPECT_EQ(core.Search().Ports().items, c.list) << c.lines;
        EXPECT_EQ(core.Search().Ports().text, "SIM3") << c.lines;

        // The search afterwards visits the same channels and finds the units there, also on
        // a channel after one the file leaves out.
        core.BitBtnFindDevClick();
        bench.Pump();
        EXPECT_TRUE(bench.Host().errors.empty()) << c.lines;
        // 3 for the first row and 2 for the second, where channels 2 and 3 are left out and
        // channel 4 must still be found.
        const auto bound = static_cast<int>(
            std::count_if(c.units.begin(), c.units.end(), [](int unit) { return unit != 0; }));
        EXPECT_EQ(core.Search().FoundCount(), bound) << c.lines;
        for (int ch = 1; ch <= 4; ++ch) {
            const int unit = c.units[static_cast<std::size_t>(ch - 1)];
            EXPECT_EQ(core.Channel(ch).Identified(), unit != 0) << c.lines << ch;
            EXPECT_EQ(bench.Port(ch).UnitNumber(), unit) << c.lines << ch;
        }
    }
}
