// Cross-checks of the object-file readers and writers against SRecord's srec_cat, an
// independent implementation of both formats: files srec_cat writes must load to the data
// it was given and to what its own -binary conversion gives, and srec_cat must read the
// files we write, without a warning, to the data we wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fakes.h"
#include "image/ObjectFile.h"
#include "image/ObjectFileRoutines.h"
#include "objfile_fixtures.h"

namespace obj = kx::obj;
using objtest::ByteMap;
using objtest::Bytes;
using objtest::ReadFile;
using objtest::ScratchDir;
using objtest::WriteFile;

namespace {

bool HaveSrecCat() {
    static const bool have = std::system("srec_cat -VERSion >/dev/null 2>&1") == 0;
    return have;
}

#define REQUIRE_SREC_CAT()                                                                     \
    if (!HaveSrecCat())                                                                        \
    GTEST_SKIP() << "srec_cat is not installed (Debian package srecord; scripts/install-deps " \
                    "installs it)"

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Runs srec_cat with the arguments; returns its diagnostics (stderr), and fails the test
// when it exits non-zero.
std::string SrecCat(const ScratchDir& dir, const std::string& args) {
    const std::string err = dir.File("srec_cat.err");
    const int rc = std::system(("srec_cat " + args + " 2>" + Quote(err)).c_str());
    const std::string messages = ReadFile(err);
    EXPECT_EQ(rc, 0) << "srec_cat " << args << "\n" << messages;
    return messages;
}

// The data as srec_cat -binary writes it: address 0 through the last data byte, holes 0.
std::string Flat(const ByteMap& m) {
    if (m.empty()) return {};
    std::string s(m.rbegin()->first + 1, '\0');
    for (const auto& [a, b] : m) s[a] = static_cast<char>(b);
    return s;
}

// Segments sorted by address: srec_cat warns about records that go backwards.
obj::ObjectData Sorted(const obj::ObjectData& d) {
    std::vector<obj::Segment> segs = d.segments;
    std::sort(segs.begin(), segs.end(),
              [](const obj::Segment& a, const obj::Segment& b) { return a.address < b.address; });
    obj::ObjectData out;
    for (const auto& s : segs) out.Add(s.address, d.Data(s));
    out.startAddress = d.startAddress;
    return out;
}

// srec_cat input arguments that give exactly the data: one binary file per segment.
std::string BinaryInputs(const ScratchDir& dir, const obj::ObjectData& d) {
    std::string args;
    int k = 0;
    for (const auto& s : d.segments) {
        const std::string part = dir.File("part" + std::to_string(k++) + ".bin");
        const auto bytes = d.Data(s);
        WriteFile(part, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        char offset[32];
        std::snprintf(offset, sizeof offset, "0x%X", s.address);
        args += Quote(part) + " -binary -offset " + offset + " ";
    }
    return args;
}

}  // namespace

TEST(SrecCatCrossCheck, FilesWrittenBySrecCatLoad) {
    REQUIRE_SREC_CAT();
    struct Row {
        const char* output;  // srec_cat output format and options
        bool intel;
        std::uint32_t limit;                 // data addresses below
        std::optional<std::uint32_t> start;  // expected start address, when written
    };
    const std::vector<Row> rows = {
        {"-intel", true, obj::kImageSize, {}},                  // type 04, 32 bytes a record
        {"-intel -line-length=43", true, obj::kImageSize, {}},  // 16 bytes a record
        {"-intel -output-block-size=255", true, obj::kImageSize, {}},
        {"-intel -output-block-size=1", true, 0x30000, {}},
        {"-intel -execution-start-address=0x123456", true, obj::kImageSize, 0x123456},  // type 05
        {"-intel -address-length=3", true, 0x100000, {}},  // type 02 segments
        // type 03; srec_cat puts the upper and lower halves of the value in CS and IP
        {"-intel -address-length=3 -execution-start-address=0x12345", true, 0x100000, 0x12345},
        {"-intel -address-length=2", true, 0x10000, {}},  // no extended address records
        {"-motorola", false, obj::kImageSize, {}},        // shortest form, S5/S6, no end record
        {"-motorola -address-length=2", false, 0x10000, {}},
        {"-motorola -address-length=3 -line-length=40", false, obj::kImageSize, {}},
        {"-motorola -address-length=4 -output-block-size=250", false, obj::kImageSize, {}},
        {"-motorola -address-length=4 -execution-start-address=0x12345678", false, obj::kImageSize,
         0x12345678},  // S7
        {"-motorola -address-length=3 -execution-start-address=0x123456", false, obj::kImageSize,
         0x123456},                                                             // S8
        {"-motorola -execution-start-address=0x1234", false, 0x10000, 0x1234},  // S9
        {"-motorola -disable=data-count -disable=header", false, obj::kImageSize, {}},
    };
    ScratchDir dir;
    std::mt19937 rng(77);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.output);
        const obj::ObjectData truth = Sorted(objtest::RandomSparse(rng, row.limit, 5));
        const std::string file = dir.File(row.intel ? "gen.hex" : "gen.s19");
        SrecCat(dir, BinaryInputs(dir, truth) + "-o " + Quote(file) + " " + row.output);
        const auto r = row.intel ? obj::ReadIntelHexFile(file) : obj::ReadSRecordFile(file);
        ASSERT_TRUE(r) << r.Message();
        EXPECT_EQ(Bytes(r.data), Bytes(truth));
        EXPECT_EQ(r.data.first, truth.first);
        EXPECT_EQ(r.data.last, truth.last);
        EXPECT_EQ(r.data.startAddress, row.start);
        // ... and the same bytes as srec_cat's own conversion of the file
        const std::string bin = dir.File("gen.bin");
        SrecCat(dir, Quote(file) + (row.intel ? " -intel" : " -motorola") + " -o " + Quote(bin) +
                         " -binary");
        EXPECT_EQ(Flat(Bytes(r.data)), ReadFile(bin));
    }
}

TEST(SrecCatCrossCheck, SrecCatReadsOurFiles) {
    REQUIRE_SREC_CAT();
    struct Row {
        bool intel;
        obj::TextFormat format;
        std::uint32_t limit;
    };
    const std::vector<Row> rows = {
        {true, {16, 2}, obj::kImageSize},  {true, {32, 2}, obj::kImageSize},
        {true, {255, 2}, 0x40000},         {true, {3, 2}, 0x20000},
        {false, {16, 2}, 0x10000},         {false, {16, 2}, obj::kImageSize},
        {false, {32, 4}, obj::kImageSize}, {false, {250, 3}, 0x40000},
    };
    ScratchDir dir;
    std::mt19937 rng(99);
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << (row.intel ? "intel " : "srec ") << row.format.bytesPerRecord << " "
                     << row.format.addressBytes);
        obj::ObjectData data = Sorted(objtest::RandomSparse(rng, row.limit, 6));
        const std::string file = dir.File(row.intel ? "ours.hex" : "ours.s19");
        WriteFile(file, row.intel ? obj::FormatIntelHex(data, row.format)
                                  : obj::FormatSRecord(data, row.format));
        const std::string bin = dir.File("ours.bin");
        const std::string warnings =
            SrecCat(dir, Quote(file) + (row.intel ? " -intel" : " -motorola") + " -o " +
                             Quote(bin) + " -binary");
        EXPECT_EQ(warnings, "");
        EXPECT_EQ(ReadFile(bin), Flat(Bytes(data)));
    }

    // The two text entry points, as the program calls them.
    const std::vector<std::uint8_t> image = [] {
        std::vector<std::uint8_t> v(obj::kImageSize);
        std::mt19937 r(5);
        for (auto& b : v) b = static_cast<std::uint8_t>(r());
        return v;
    }();
    struct Range {
        std::uint32_t offset, start, end;
    };
    for (const Range& g : std::vector<Range>{
             {0, 0, 0xFFFF}, {0x20, 0xFF00, 0x2FFFF}, {0x3F0000, 0x3F0000, 0x3FFFFF}}) {
        for (int form = 0; form < 2; ++form) {
            const std::string file = dir.File(form ? "save.s19" : "save.hex");
            ASSERT_TRUE(
                form ? kx::SaveInOffstBinaryToMotFileRT(file, image, g.offset, g.start, g.end)
                     : kx::SavInOffstBinaryToHexFileRT(file, image, g.offset, g.start, g.end));
            const std::string bin = dir.File("save.bin");
            const std::string warnings =
                SrecCat(dir, Quote(file) + (form ? " -motorola" : " -intel") + " -o " + Quote(bin) +
                                 " -binary");
            EXPECT_EQ(warnings, "");
            // srec_cat -binary starts at address 0
            const std::string got = ReadFile(bin);
            ASSERT_EQ(got.size(), std::size_t{g.end} + 1);
            EXPECT_EQ(got.substr(0, g.start), std::string(g.start, '\0'));
            EXPECT_TRUE(std::equal(
                got.begin() + g.start, got.end(), image.begin() + g.offset,
                [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; }));
        }
    }
}

// A job whose binary was loaded at an offset saves the image by chip address: srec_cat finds
// the file's bytes at that address and the flash around it as the image holds it.
TEST(SrecCatCrossCheck, SavedBinaryJobLiesAtItsAddress) {
    REQUIRE_SREC_CAT();
    struct Case {
        const char* offset;
        std::uint32_t address;
        kx::ObjectFileKind kind;
        const char* format;
    };
    const Case cases[] = {
        {"0x100", 0x100, kx::ObjectFileKind::IntelHex, "-intel"},
        {"0x100", 0x100, kx::ObjectFileKind::SRecord, "-motorola"},
        {"0x25", 0x20, kx::ObjectFileKind::IntelHex, "-intel"},
    };
    ScratchDir dir;
    std::string file(3000, '\0');
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 + 3);
    const std::string bin = dir.File("app.bin");
    WriteFile(bin, file);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.offset) + " " + c.format);
        kxtest::CoreRig rig;
        ASSERT_TRUE(rig.core->Job().SelectChipByName("FU6813L"));  // 32 KiB from address 0
        rig.host.offsetAnswer = c.offset;
        ASSERT_TRUE(rig.core->Image().OpenObjectFile(bin));
        const std::string saved = dir.File("saved.txt");
        ASSERT_TRUE(rig.core->Image().SaveImage(saved, c.kind));
        const std::string flat = dir.File("flat.bin");
        const std::string messages =
            SrecCat(dir, Quote(saved) + " " + c.format + " -o " + Quote(flat) + " -binary");
        EXPECT_EQ(messages, "");
        std::string want(0x8000, '\0');
        want.replace(c.address, file.size(), file);
        EXPECT_EQ(ReadFile(flat), want);
    }
}
