#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes.h"
#include "image/Crc16.h"

namespace fs = std::filesystem;
using kxtest::CoreRig;
using kxtest::TempDir;

namespace {

std::string Write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
}

struct ImageRig : CoreRig {
    TempDir dir;
    ImageRig() { EXPECT_TRUE(core->Job().SelectChipByName("FU6812L")); }
    std::string File(const std::string& name, const std::string& bytes) {
        return Write(dir.path() / name, bytes);
    }
};

// 4 bytes 01 02 03 04 at 0x0100, as Intel HEX and as S19.
const char* kHex = ":0401000001020304F1\n:00000001FF\n";
const char* kS19 = "S107010001020304ED\nS9030000FC\n";

}  // namespace

TEST(TargetImage, ExtensionsChooseTheReader) {
    struct Case {
        const char* name;
        const char* text;
        bool loads;
    };
    const Case cases[] = {
        {"a.hex", kHex, true},  {"a.HEX", kHex, true},  {"a.s19", kS19, true},
        {"a.S28", kS19, true},  {"a.mot", kS19, true},  {"a.srec", kS19, true},
        {"a.txt", kHex, false}, {"noext", kHex, false},
    };
    for (const Case& c : cases) {
        ImageRig rig;
        const bool loaded = rig.core->Image().OpenObjectFile(rig.File(c.name, c.text));
        EXPECT_EQ(loaded, c.loads) << c.name;
        EXPECT_EQ(rig.core->Image().Loaded(), c.loads) << c.name;
        EXPECT_EQ(rig.core->Image().Target()[0x100], c.loads ? 1 : 0) << c.name;
        EXPECT_EQ(rig.host.errors.size(), c.loads ? 0u : 1u) << c.name;
        if (c.loads) {
            EXPECT_EQ(rig.core->Image().FileFirst(), 0x100u);
            EXPECT_EQ(rig.core->Image().FileLast(), 0x103u);
        }
    }
}

TEST(TargetImage, LoadMoreKeepsWhatTheSecondFileDoesNotCover) {
    ImageRig rig;
    ASSERT_TRUE(rig.core->Image().OpenObjectFile(rig.File("a.hex", kHex)));
    ASSERT_TRUE(
        rig.core->Image().LoadMoreData(rig.File("b.hex", ":0201010055AAFD\n:00000001FF\n")));
    const auto& img = rig.core->Image().Target();
    EXPECT_EQ(std::vector<int>(img.begin() + 0x100, img.begin() + 0x104),
              (std::vector<int>{1, 0x55, 0xAA, 4}));
    EXPECT_EQ(rig.core->Image().FileFirst(), 0x101u);
    EXPECT_EQ(rig.core->Image().FileLast(), 0x102u);
}

TEST(TargetImage, MalformedFileLoadsNothing) {
    ImageRig rig;
    ASSERT_TRUE(rig.core->Image().OpenObjectFile(rig.File("a.hex", kHex)));
    // Load more with a bad checksum on line 2: the image stays as it was.
    EXPECT_FALSE(rig.core->Image().LoadMoreData(
        rig.File("bad.hex", ":010100007787\n:0101010077FF\n:00000001FF\n")));
    EXPECT_EQ(rig.core->Image().Target()[0x100], 1);
    EXPECT_TRUE(rig.core->Image().Loaded());
    ASSERT_EQ(rig.host.errors.size(), 1u);
    EXPECT_NE(rig.host.errors[0].find("line 2"), std::string::npos) << rig.host.errors[0];
    EXPECT_NE(rig.host.errors[0].find("bad.hex"), std::string::npos);
    EXPECT_NE(rig.host.logged.back().find("line 2"), std::string::npos)
        << "the reason is logged too";
    // Open with a bad file: an empty image that does not count as loaded.
    EXPECT_FALSE(rig.core->Image().OpenObjectFile(rig.File("bad.s19", "S1070100010203\n")));
    EXPECT_EQ(rig.core->Image().Target()[0x100], 0);
    EXPECT_FALSE(rig.core->Image().Loaded());
}

TEST(TargetImage, BinaryGoesToTheRoundedOffset) {
    ImageRig rig;
    rig.host.offsetAnswer = "0x25";
    ASSERT_TRUE(rig.core->Image().OpenObjectFile(rig.File("app.bin", std::string(100, '\x5A'))));
    EXPECT_EQ(rig.core->Image().FileFirst(), 0x20u);
    EXPECT_EQ(rig.core->Image().FileLast(), 0x83u);
    EXPECT_EQ(rig.core->Image().Target()[0x1F], 0);
    EXPECT_EQ(rig.core->Image().Target()[0x20], 0x5A);
    EXPECT_EQ(rig.core->Image().Target()[0x83], 0x5A);
    EXPECT_EQ(rig.core->Image().Target()[0x84], 0);
    EXPECT_EQ(kx::GridCellText(rig.core->Image().MainGrid(), rig.core->Image().Target(), 0, 0),
              "0x00000020");
    EXPECT_EQ(rig.core->Job().Controls().ProductEdit, "app.bin");
    EXPECT_EQ(rig.core->StatusPanels()[2], (rig.dir.path() / "app.bin").string());
}

// The image is indexed by chip address: a binary's offset places that file only, and the
// text formats are written by chip address, so a save loads back to the same place.
TEST(TargetImage, OffsetOfABinaryPlacesThatFileOnly) {
    ImageRig rig;
    rig.host.offsetAnswer = "0x100";
    ASSERT_TRUE(rig.core->Image().OpenObjectFile(rig.File("app.bin", "\x11\x22\x33")));
    // A HEX file loaded on top goes to its own addresses, not shifted by the offset.
    ASSERT_TRUE(
        rig.core->Image().LoadMoreData(rig.File("more.hex", ":0102000044B9\n:00000001FF\n")));
    const auto img = rig.core->Image().Target();
    EXPECT_EQ(img[0x100], 0x11);
    EXPECT_EQ(img[0x102], 0x33);
    EXPECT_EQ(img[0x200], 0x44);
    EXPECT_EQ(img[0x300], 0);
    for (auto kind : {kx::ObjectFileKind::IntelHex, kx::ObjectFileKind::SRecord}) {
        const std::string out =
            rig.File(kind == kx::ObjectFileKind::IntelHex ? "out.hex" : "out.s19", "");
        ASSERT_TRUE(rig.core->Image().SaveImage(out, kind)) << out;
        ImageRig again;
        ASSERT_TRUE(again.core->Image().OpenObjectFile(out)) << out;
        EXPECT_TRUE(
            std::equal(img.begin(), img.begin() + 0x4000, again.core->Image().Target().begin()))
            << out;
        EXPECT_EQ(again.core->Job().Settings().FlashCrc, rig.core->Job().Settings().FlashCrc)
            << out;
    }
}

// A binary that fails to load changes nothing of the job, not even the offset it was
// asked to go to.
TEST(TargetImage, FailedBinaryLoadKeepsTheOffset) {
    ImageRig rig;
    rig.host.offsetAnswer = "0x100";
    ASSERT_TRUE(rig.core->Image().OpenObjectFile(rig.File("app.bin", "\x11\x22")));
    const kx::HexGrid grid = rig.core->Image().MainGrid();
    rig.host.offsetAnswer = "0x200";
    EXPECT_FALSE(rig.core->Image().LoadMoreData((rig.dir.path() / "missing.bin").string()));
    EXPECT_EQ(rig.core->Job().Settings().ImageOffset, 0x100u);
    EXPECT_EQ(rig.core->Image().FileFirst(), 0x100u);
    EXPECT_EQ(rig.core->Image().MainGrid().sourceBase, grid.sourceBase);
    EXPECT_EQ(rig.core->Image().Target()[0x100], 0x11);
    EXPECT_TRUE(rig.core->Image().Loaded());
}

TEST(TargetImage, ReportOfRangesAndChecksums) {
    ImageRig rig;
    ASSERT_TRUE(rig.core->Image().OpenObjectFile(rig.File("a.hex", kHex)));
    const std::vector<std::string> tail(rig.host.logged.end() - 12, rig.host.logged.end());
    const std::string sep = "...........................................";
    const std::vector<std::string> expected = {
        sep,
        "> 14:03:22 目标Flash首地址 = 0x0000.",
        "> 14:03:22 目标Flash尾地址 = 0x3FFF.",
        sep,
        "> 14:03:22 目标文件首地址 = 0x0100.",
        "> 14:03:22 目标文件尾地址 = 0x0103.",
        sep,
        "> 14:03:22 Chip Flash CRC16 CheckSum = 0x" +
            [&] {
                char t[8];
                std::snprintf(t, sizeof t, "%04X",
                              kx::Crc16CcittFalse(rig.core->Image().Target(), 0, 0x3FFF));
                return std::string(t);
            }() +
            ".",
        "> 14:03:22 Chip Flash ACC16 CheckSum = 0xFFF6",
        sep,
    };
    EXPECT_EQ(std::vector<std::string>(tail.begin() + 2, tail.end()), expected);
    EXPECT_EQ(rig.core->Job().Settings().ChipChecksum, 0xFFF6) << "0x10000 - (1+2+3+4)";
    EXPECT_EQ(rig.core->StatusPanels()[0], "文件校验和：0xFFF6");
    EXPECT_EQ(rig.core->StatusPanels()[1], "芯片校验和：0xFFF6");
    EXPECT_EQ(rig.core->Image().MainGrid().rows, 1024u);
    EXPECT_FALSE(rig.core->Image().EepGrid().visible) << "no EEP data on this chip";
}

TEST(TargetImage, GridRowsAndCells) {
    ImageRig rig;
    const std::string text = "Hi\x7F\x80 \x01";
    ASSERT_TRUE(rig.core->Image().LoadBytes(
        16, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
    rig.core->Image().FillMainGrid(0, 0xFFFF);
    EXPECT_EQ(rig.core->Image().MainGrid().rows, 4096u) << "a 64 KiB range";
    const auto img = rig.core->Image().Target();
    EXPECT_EQ(kx::GridCellText(rig.core->Image().MainGrid(), img, 1, 0), "0x00000010");
    EXPECT_EQ(kx::GridCellText(rig.core->Image().MainGrid(), img, 1, 1), "48");
    EXPECT_EQ(kx::GridCellText(rig.core->Image().MainGrid(), img, 1, 4), "80");
    EXPECT_EQ(kx::GridCellText(rig.core->Image().MainGrid(), img, 1, 17),
              "Hi.. ." + std::string(10, '.'))
        << "0x7F is a control character, shown as the others are";
    kx::HexGrid end{1, 0x3FFFF8, 0x3FFFF8, true};
    EXPECT_EQ(kx::GridCellText(end, img, 0, 9), "") << "past the image: empty, not out of bounds";
}

TEST(TargetImage, NoChipNoLoadAndSaveRoundTrip) {
    CoreRig bare;
    bare.host.openAnswer = kx::FileChoice{"/nonexistent.hex", 1};
    bare.core->FileOpenBtnClick();
    EXPECT_EQ(bare.host.messages, std::vector<std::string>{"请先选择芯片型号！"});
    EXPECT_FALSE(bare.core->Image().Loaded());

    ImageRig rig;
    ASSERT_TRUE(rig.core->Image().OpenObjectFile(rig.File("a.hex", kHex)));
    for (auto kind :
         {kx::ObjectFileKind::Binary, kx::ObjectFileKind::IntelHex, kx::ObjectFileKind::SRecord}) {
        const std::string ext = kind == kx::ObjectFileKind::Binary     ? ".bin"
                                : kind == kx::ObjectFileKind::IntelHex ? ".hex"
                                                                       : ".s19";
        const std::string out = (rig.dir.path() / ("out" + ext)).string();
        ASSERT_TRUE(rig.core->Image().SaveImage(out, kind)) << ext;
        ImageRig again;
        again.host.offsetAnswer = "0";
        ASSERT_TRUE(again.core->Image().OpenObjectFile(out)) << ext;
        EXPECT_TRUE(std::equal(again.core->Image().Target().begin(),
                               again.core->Image().Target().begin() + 0x4000,
                               rig.core->Image().Target().begin()))
            << ext;
        EXPECT_EQ(again.core->Job().Settings().FlashCrc, rig.core->Job().Settings().FlashCrc)
            << ext;
    }
    EXPECT_EQ(fs::file_size(rig.dir.path() / "out.bin"), 0x4000u);
}
