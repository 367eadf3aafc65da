/*
 * Object files written to a temporary directory are opened, merged and saved through a core that
 * talks to a fake host, and the outcome is read back from the image, job settings, status panels,
 * errors and log. A chip has to be selected before a file is loaded, because its flash size
 * decides what fits, what a save covers and how many grid rows appear. The fake host supplies the
 * answer to the offset question, so a test sets that answer before it opens a binary. Tests and
 * table cases build their own rigs, so no image, error list or log carries over between them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fakes.h"
#include "image/Crc16.h"
#include "image/ObjectFile.h"

namespace fs = std::filesystem;
using kxtest::CoreRig;
using kxtest::TempDir;

namespace {

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// path is handed to a reader. Binary mode keeps newlines and raw bytes as given.
std::string Write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
}

// A core with the FU6812L already selected and a directory of its own. The constructor uses
// EXPECT_TRUE because the ASSERT macros return from the function and do not compile in a
// constructor.
struct ImageRig : CoreRig {
    TempDir dir;
    ImageRig() { EXPECT_TRUE(core->Job().SelectChipByName("FU6812L")); }
    std::string File(const std::string& name, const std::string& bytes) {
        return Write(dir.path() / name, bytes);
    }
};

// 4 bytes 01 02 03 04 at 0x0100, as Intel HEX and as S19.
const char* kHex = ":0401000001020304F1\n:00000001FF\n";
// The count 07 covers two address bytes, four data bytes and the checksum. The bytes 07 01 00 01
// 02 03 04 add up to 0x12, whose complement is ED; the HEX form uses the two's complement of its
// sum instead, 0x0F giving F1.
const char* kS19 = "S107010001020304ED\nS9030000FC\n";

}  // namespace

// The .txt and extensionless cases hold valid HEX text, so their refusal can only come from the
// name. Upper and lower case extensions are both covered.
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
        // A new rig for each case: the error count and the byte at 0x100 would otherwise still
        // show the case before.
        ImageRig rig;
        const bool loaded = rig.core->Image().OpenObjectFile(rig.File(c.name, c.text));
        EXPECT_EQ(loaded, c.loads) << c.name;
        EXPECT_EQ(rig.core->Image().Loaded(), c.loads) << c.name;
        EXPECT_EQ(rig.core->Image().Target()[0x100], c.loads ? 1 : 0) << c.name;
        EXPECT_EQ(rig.host.errors.size(), c.loads ? 0u : 1u) << c.name;
        if (c.loads) {
            EXPECT_EQ(rig.core->Image().FileFirst(), 0x100u);
            // The last address is inclusive: four bytes from 0x100 end at 0x103.
            EXPECT_EQ(rig.core->Image().FileLast(), 0x103u);
        }
    }
}

TEST(TargetImage, LoadMoreKeepsWhatTheSecondFileDoesNotCover) {
    ImageRig rig;
    ASSERT_TRUE(rig.core->Image().OpenObjectFile(rig.File("a.hex", kHex)));
    // The second file puts 55 AA at 0x0101, the middle of the four bytes already loaded, so the
    // bytes on either side show whether the merge left them alone.
    ASSERT_TRUE(
        rig.core->Image().LoadMoreData(rig.File("b.hex", ":0201010055AAFD\n:00000001FF\n")));
    const auto& img = rig.core->Image().Target();
    EXPECT_EQ(std::vector<int>(img.begin() + 0x100, img.begin() + 0x104),
              (std::vector<int>{1, 0x55, 0xAA, 4}));
    // The file range describes the latest file alone, not the union: 0x100 and 0x103 still hold
    // data from the first file but lie outside it.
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
    // ASSERT rather than EXPECT, since the next lines index the first error.
    ASSERT_EQ(rig.host.errors.size(), 1u);
    EXPECT_NE(rig.host.errors[0].find("line 2"), std::string::npos) << rig.host.errors[0];
    EXPECT_NE(rig.host.errors[0].find("bad.hex"), std::string::npos);
    EXPECT_NE(rig.host.logged.back().find("line 2"), std::string::npos)
        << "the reason is logged too";
    // Open with a bad file: an empty image that does not count as loaded.
    EXPECT_FALSE(rig.core->Image().OpenObjectFile(rig.File("bad.s19", "S1070100010203\n")));
    // The record announces seven bytes but only five follow. Unlike a failed load more, a failed
    // open does not keep the earlier image: the 1 loaded at the start is gone.
    EXPECT_EQ(rig.core->Image().Target()[0x100], 0);
    EXPECT_FALSE(rig.core->Image().Loaded());
}

TEST(TargetImage, BinaryGoesToTheRoundedOffset) {
    ImageRig rig;
    // The answer 0x25 is taken down to 0x20, the start of a 16-byte row. The 100 bytes then fill
    // 0x20 to 0x83, and the bytes at 0x1F and 0x84 check both edges.
    rig.host.offsetAnswer = "0x25";
    ASSERT_TRUE(rig.core->Image().OpenObjectFile(rig.File("app.bin", std::string(100, '\x5A'))));
    EXPECT_EQ(rig.core->Image().FileFirst(), 0x20u);
    EXPECT_EQ(rig.core->Image().FileLast(), 0x83u);
    EXPECT_EQ(rig.core->Image().Target()[0x1F], 0);
    EXPECT_EQ(rig.core->Image().Target()[0x20], 0x5A);
    EXPECT_EQ(rig.core->Image().Target()[0x83], 0x5A);
    EXPECT_EQ(rig.core->Image().Target()[0x84], 0);
    // Row 0 of the grid starts at the offset of the binary, not at address 0.
    EXPECT_EQ(kx::GridCellText(rig.core->Image().MainGrid(), rig.core->Image().Target(), 0, 0),
              "0x00000020");
    // The product field takes the bare file name, while the status panel shows the full path.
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
    // 0x300 is where the 0x44 would land if the binary's offset of 0x100 were added to the HEX
    // address 0x200.
    EXPECT_EQ(img[0x300], 0);
    for (auto kind : {kx::ObjectFileKind::IntelHex, kx::ObjectFileKind::SRecord}) {
        const std::string out =
            rig.File(kind == kx::ObjectFileKind::IntelHex ? "out.hex" : "out.s19", "");
        // The empty file made above only provides a path; the save replaces its contents.
        ASSERT_TRUE(rig.core->Image().SaveImage(out, kind)) << out;
        // A second rig starts with an empty image, so matching bytes can only have come from the
        // saved file.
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
    // The grid is copied before the failing load, so that its base can be compared afterwards.
    const kx::HexGrid grid = rig.core->Image().MainGrid();
    // A different answer from the first load: if the offset were stored before the file is read,
    // the job would hold 0x200 after the failure. The file missing.bin is not created.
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
    // The report is the end of the log. Twelve lines are taken and the first two skipped below,
    // which leaves the ten expected ones; the subtraction needs at least twelve logged lines.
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
                // The expected value comes from the library's own CRC function, so this checks the
                // range covered and the four-digit format, not the CRC algorithm itself.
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
    // 0x4000 bytes of flash at 16 bytes a row make 1024 rows.
    EXPECT_EQ(rig.core->Image().MainGrid().rows, 1024u);
    EXPECT_FALSE(rig.core->Image().EepGrid().visible) << "no EEP data on this chip";
}

TEST(TargetImage, GridRowsAndCells) {
    ImageRig rig;
    // Six bytes: two letters, 0x7F, 0x80, a space and 0x01. They cover printable characters, a
    // control code at each end of the ASCII range and a value above it.
    const std::string text = "Hi\x7F\x80 \x01";
    ASSERT_TRUE(rig.core->Image().LoadBytes(
        16, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
    // The grid can be given a range larger than the chip's flash: 0x10000 bytes at 16 a row give
    // 4096 rows.
    rig.core->Image().FillMainGrid(0, 0xFFFF);
    EXPECT_EQ(rig.core->Image().MainGrid().rows, 4096u) << "a 64 KiB range";
    const auto img = rig.core->Image().Target();
    // Loading at 16 puts the text at the start of row 1. Column 0 is the address, columns 1 to 16
    // are the bytes in hex, and column 17 is the same row as text, with a dot for bytes that are
    // not printable.
    EXPECT_EQ(kx::GridCellText(rig.core->Image().MainGrid(), img, 1, 0), "0x00000010");
    EXPECT_EQ(kx::GridCellText(rig.core->Image().MainGrid(), img, 1, 1), "48");
    EXPECT_EQ(kx::GridCellText(rig.core->Image().MainGrid(), img, 1, 4), "80");
    EXPECT_EQ(kx::GridCellText(rig.core->Image().MainGrid(), img, 1, 17),
              "Hi.. ." + std::string(10, '.'))
        << "0x7F is a control character, shown as the others are";
    // With the row starting at 0x3FFFF8, columns 1 to 8 reach the last image byte at 0x3FFFFF, and
    // column 9 asks for 0x400000, the first address past it.
    kx::HexGrid end{1, 0x3FFFF8, 0x3FFFF8, true};
    EXPECT_EQ(kx::GridCellText(end, img, 0, 9), "") << "past the image: empty, not out of bounds";
}

TEST(TargetImage, NoChipNoLoadAndSaveRoundTrip) {
    CoreRig bare;
    // No chip is selected here. The file answer is set so that the click would have a file to go
    // on with; the request to select a chip must be the only message.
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
        // A raw binary carries no addresses, so it needs offset 0 to return to its place. The two
        // text formats bring their own.
        again.host.offsetAnswer = "0";
        ASSERT_TRUE(again.core->Image().OpenObjectFile(out)) << ext;
        EXPECT_TRUE(std::equal(again.core->Image().Target().begin(),
                               again.core->Image().Target().begin() + 0x4000,
                               rig.core->Image().Target().begin()))
            << ext;
        EXPECT_EQ(again.core->Job().Settings().FlashCrc, rig.core->Job().Settings().FlashCrc)
            << ext;
    }
    // A binary save writes the whole 16 KiB of flash, although the file loaded held four bytes.
    EXPECT_EQ(fs::file_size(rig.dir.path() / "out.bin"), 0x4000u);
}

namespace {

// The values run from 0x11 to 0xF8 and repeat every 34 bytes: index 0 gives 0x11, index 1 gives
// 0x18, index 34 gives 0x11 again. None is zero, so a pattern byte cannot be mistaken for an empty
// image byte.
std::string PatternBytes(std::size_t n) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(0x11 + i * 7 % 0xEE);
    return bytes;
}

// The bytes as the file name's format wants them: raw, Intel HEX or S-records at address.
std::string FileText(const std::string& name, std::uint32_t address, const std::string& bytes) {
    // The address is dropped for a binary; the caller must pass it through the host's offset
    // answer instead.
    if (kx::ObjectFileKindOf(name) == kx::ObjectFileKind::Binary) return bytes;
    kx::obj::ObjectData data;
    data.Add(address, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return kx::ObjectFileKindOf(name) == kx::ObjectFileKind::IntelHex
               ? kx::obj::FormatIntelHex(data)
               : kx::obj::FormatSRecord(data);
}

}  // namespace

// A file holding data that the chip cannot hold (FU6812L: 16 KiB of flash from 0; with EEP
// data, 256 bytes from 0x8000 as well) is refused whole: one error box naming the file, the
// first and last address outside and the chip's areas, and the image as it was before.
TEST(TargetImage, AFileMustFitTheChip) {
    const std::string flash = "FU6812L holds 0x0000-0x3FFF (flash)";
    const std::string withEep = flash + " and 0x8000-0x80FF (EEP data)";
    struct Case {
        const char* what;
        const char* name;       // its extension chooses the format
        std::uint32_t address;  // of the first byte; a binary's offset
        std::size_t size;
        bool more;            // "load more" on top of an earlier image instead of opening
        bool eepChip;         // the chip has EEP data
        const char* outside;  // "" when the file fits
    };
    // The expected range is only the part that does not fit. For instance 0x200 bytes at 0x3F00
    // end at 0x40FF, of which 0x4000 to 0x40FF is outside. In the gap case the file begins in
    // flash and ends at 0x80FF inside the EEP data, so just the stretch between the two areas is
    // reported. A single address reads "at" instead of "from ... to".
    const Case cases[] = {
        {"binary too big", "big.bin", 0, 0x10000, false, false, "from 0x4000 to 0xFFFF"},
        {"binary fits exactly", "full.bin", 0, 0x4000, false, false, ""},
        {"binary with offset pushing past end", "late.bin", 0x3F00, 0x200, false, false,
         "from 0x4000 to 0x40FF"},
        {"binary beyond the image", "far.bin", 0x3FFFF0, 0x20, false, false,
         "from 0x3FFFF0 to 0x40000F"},
        {"HEX record past end", "high.hex", 0x8000, 16, false, false, "from 0x8000 to 0x800F"},
        {"HEX record across the end", "edge.hex", 0x3FF8, 16, false, false,
         "from 0x4000 to 0x4007"},
        {"HEX fits exactly", "full.hex", 0, 0x4000, false, false, ""},
        {"S-record past end", "high.s19", 0x4000, 1, false, false, "at 0x4000"},
        {"S-record beyond the image", "far.s28", 0x500000, 4, false, false,
         "from 0x500000 to 0x500003"},
        {"load more past end keeps earlier image", "more.hex", 0x3FFF, 2, true, false, "at 0x4000"},
        {"load more that fits", "more.hex", 0x3FF0, 16, true, false, ""},
        {"EEP data of a chip with EEP", "eep.hex", 0x8000, 0x100, false, true, ""},
        {"past the EEP data", "eep.hex", 0x80F0, 0x20, false, true, "from 0x8100 to 0x810F"},
        {"binary over the gap before the EEP data", "gap.bin", 0x3000, 0x5100, false, true,
         "from 0x4000 to 0x7FFF"},
    };
    for (const Case& c : cases) {
        ImageRig rig;
        if (c.eepChip) {
            // The current selection is copied and given an EEP area, leaving its other values
            // alone. It is confirmed before any load, so the fit check sees both areas.
            kx::ChipSelection chip = kxtest::SelectionOf(rig.core->Job().Settings());
            chip.eepSize = 256;
            chip.eepStart = 0x8000;
            chip.eepEnd = 0x80FF;
            rig.core->Job().ConfirmChip(chip);
        }
        if (c.more) {
            ASSERT_TRUE(rig.core->Image().OpenObjectFile(rig.File("a.hex", kHex)));
        }
        // A copy in a vector, so the later load cannot alter what it is compared with.
        const std::vector<std::uint8_t> before(rig.core->Image().Target().begin(),
                                               rig.core->Image().Target().end());
        const bool loadedBefore = rig.core->Image().Loaded();
        const kx::StatusBarTexts panelsBefore = rig.core->StatusPanels();
        const std::uint16_t sumBefore = rig.core->Job().Settings().ChipChecksum;
        // Cleared so that the count below covers this load only.
        rig.host.errors.clear();
        // Only the binary cases depend on this answer. Their addresses are multiples of 16, so
        // rounding leaves them where they are.
        rig.host.offsetAnswer = kx::Hex8(c.address);
        const std::string bytes = PatternBytes(c.size);
        const std::string path = rig.File(c.name, FileText(c.name, c.address, bytes));
        const bool loaded =
            c.more ? rig.core->Image().LoadMoreData(path) : rig.core->Image().OpenObjectFile(path);
        const auto img = rig.core->Image().Target();
        if (*c.outside == '\0') {
            EXPECT_TRUE(loaded) << c.what;
            // The streamed text is evaluated only when the check fails, and then the list has a
            // first element to print.
            EXPECT_TRUE(rig.host.errors.empty()) << c.what << ": " << rig.host.errors[0];
            // Plain char may be signed, so 0xF8 could compare as -8 against 248; the cast brings
            // both sides to the same unsigned value.
            EXPECT_TRUE(std::equal(
                bytes.begin(), bytes.end(), img.begin() + c.address,
                [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
                << c.what;
            continue;
        }
        EXPECT_FALSE(loaded) << c.what;
        ASSERT_EQ(rig.host.errors.size(), 1u) << c.what;
        EXPECT_EQ(rig.host.errors[0], "Load error: " + path + ": data outside the chip: " +
                                          c.outside + "; " + (c.eepChip ? withEep : flash))
            << c.what;
        // The log line has a prefix before the message, so the comparison starts at "Load error".
        EXPECT_EQ(rig.host.logged.back().substr(rig.host.logged.back().find("Load error")),
                  rig.host.errors[0])
            << c.what;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), img.begin())) << c.what;
        EXPECT_EQ(rig.core->Image().Loaded(), loadedBefore) << c.what;
        EXPECT_EQ(rig.core->Job().Settings().ChipChecksum, sumBefore) << c.what;
        if (c.more) {
            // A refused load more leaves the panels describing the earlier file, while a refused
            // open leaves the path panel empty.
            EXPECT_EQ(rig.core->StatusPanels(), panelsBefore) << c.what;
        } else {
            EXPECT_EQ(rig.core->StatusPanels()[2], "") << c.what << ": no file shown";
        }
    }
}

// Another chip: the image no longer counts as loaded and the status bar shows no file and no
// sums; an image the new chip cannot hold is cleared, and the log says why.
TEST(TargetImage, AnotherChipDropsTheFileAndClearsWhatItCannotHold) {
    struct Case {
        const char* from;
        std::size_t size;  // a binary at 0
        const char* to;
        const char* why;  // the log line when the image is cleared, else ""
    };
    // The three cases are data too big for the new chip, data that fits a smaller chip, and a move
    // to a larger chip. In the first, 0x8000 bytes end at 0x7FFF, and the part from 0x4000 on
    // exceeds the new flash.
    const Case cases[] = {
        {"FU6813P", 0x8000, "FU6812L",
         "The image holds data from 0x4000 to 0x7FFF, outside the chip: FU6812L holds "
         "0x0000-0x3FFF (flash). The image is cleared; load the object file again."},
        {"FU6813P", 0x100, "FU6812L", ""},
        {"FU6812L", 0x4000, "FU6813P", ""},
    };
    for (const Case& c : cases) {
        // The plain rig is used because the starting chip differs from case to case.
        CoreRig rig;
        TempDir dir;
        ASSERT_TRUE(rig.core->Job().SelectChipByName(c.from));
        rig.host.offsetAnswer = "0";
        const std::string bytes = PatternBytes(c.size);
        ASSERT_TRUE(rig.core->Image().OpenObjectFile(Write(dir.path() / "app.bin", bytes)))
            << c.from;
        // Makes sure a file checksum was on display before the change; without this, the empty
        // panels checked below would prove nothing.
        ASSERT_NE(rig.core->StatusPanels()[0], "文件校验和：");
        ASSERT_TRUE(rig.core->Job().SelectChipByName(c.to));
        EXPECT_FALSE(rig.core->Image().Loaded()) << c.from << " to " << c.to;
        EXPECT_EQ(rig.core->StatusPanels(),
                  (kx::StatusBarTexts{"文件校验和：", "芯片校验和：", "", "联机计数器：0"}))
            << c.from << " to " << c.to;
        const auto img = rig.core->Image().Target();
        const bool cleared = *c.why != '\0';
        // The whole log is searched, not just its last line, since in the cases that keep the
        // image the message must not appear anywhere.
        const bool said = std::any_of(
            rig.host.logged.begin(), rig.host.logged.end(), [&](const std::string& line) {
                return line.find("The image holds data") != std::string::npos;
            });
        EXPECT_EQ(said, cleared) << c.from << " to " << c.to;
        if (cleared) {
            EXPECT_NE(rig.host.logged.back().find(c.why), std::string::npos)
                << rig.host.logged.back();
            // Clearing covers the entire image, including the first 0x4000 bytes that the new chip
            // could have held.
            EXPECT_TRUE(std::all_of(img.begin(), img.end(), [](auto b) { return b == 0; }));
        } else {
            // The last byte of the pattern is not zero, so finding it shows that the image was not
            // cleared, even though it no longer counts as loaded.
            EXPECT_EQ(img[c.size - 1], static_cast<std::uint8_t>(bytes.back()))
                << c.from << " to " << c.to << ": the bytes stay until the next open";
        }
    }
}
