// The object-file library: readers, writers, the nine KorvexRHB entry points and the image
// checksums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "image/Crc16.h"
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

// The view borrows the string's memory, so the string has to outlive the call that uses it. The
// length comes from size(), so zero bytes count as data; the one-zero-byte CRC case depends on
// that.
std::span<const std::uint8_t> Span(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A fixed seed makes the bytes repeatable: std::mt19937 yields the same sequence with every
// standard library, and the cast keeps the low 8 bits of each number.
std::vector<std::uint8_t> RandomImage(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

// The search resumes behind the inserted text. When "\n" becomes "\r\n" the replacement contains
// the search text, and resuming at p would find the same newline again without end. An empty from
// would also match forever, so callers pass a non-empty one.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
        s.replace(p, from.size(), to);
    return s;
}

}  // namespace

// ---- checksums ----

struct CheckValue {
    const char* name;
    // The three checksum functions share this signature: the bytes, then the first and the last
    // index, both inclusive.
    std::uint16_t (*fn)(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t);
    std::string input;
    std::uint16_t expected;
};

TEST(ImageChecksums, CheckValues) {
    // 300 bytes of 0xFF add up to 76500 = 0x12AD4. The 16-bit sum drops the top bit and leaves
    // 0x2AD4, which is the value expected in the table.
    const std::string ff300(300, '\xFF');
    // Two values by hand. The sum of '1' to '9' is 9 * 0x35 = 477 = 0x01DD. For "abcde" the first
    // Fletcher sum is 495 % 255 = 240 = 0xF0, and the running sums 97, 195, 294, 394, 495 total
    // 1475, with 1475 % 255 = 200 = 0xC8, giving 0xC8F0.
    const std::vector<CheckValue> table = {
        {"crc 123456789", kx::Crc16CcittFalse, "123456789", 0x29B1},
        {"crc abc", kx::Crc16CcittFalse, "abc", 0x514A},
        {"crc one zero byte", kx::Crc16CcittFalse, std::string(1, '\0'), 0xE1F0},
        {"sum 123456789", kx::GetBinaryCheckSum, "123456789", 0x01DD},
        {"sum wraps at 16 bits", kx::GetBinaryCheckSum, ff300, 0x2AD4},
        {"fletcher abcde", kx::GetBelmarCheckSum, "abcde", 0xC8F0},
        {"fletcher abcdef", kx::GetBelmarCheckSum, "abcdef", 0x2057},
        {"fletcher abcdefgh", kx::GetBelmarCheckSum, "abcdefgh", 0x0627},
    };
    for (const auto& c : table) {
        // The last index is inclusive, hence size - 1. An empty input would wrap to 0xFFFFFFFF
        // here, so the table holds none; empty ranges have their own test.
        const auto last = static_cast<std::uint32_t>(c.input.size() - 1);
        EXPECT_EQ(c.fn(Span(c.input), 0, last), c.expected) << c.name;
    }
}

TEST(ImageChecksums, RangesAreInclusiveEmptyOrCutAtTheImageEnd) {
    const std::string text = "xx123456789yy";
    // Indexes 2 to 10 are exactly the nine digits between the letters, so the results must equal
    // those for "123456789" in the table above. An off-by-one at either end would pull in an 'x'
    // or a 'y'.
    EXPECT_EQ(kx::Crc16CcittFalse(Span(text), 2, 10), 0x29B1);
    EXPECT_EQ(kx::GetBinaryCheckSum(Span(text), 2, 10), 0x01DD);
    // last below first: the initial value of each function
    EXPECT_EQ(kx::Crc16CcittFalse(Span(text), 5, 4), 0xFFFF);
    EXPECT_EQ(kx::GetBinaryCheckSum(Span(text), 5, 4), 0);
    EXPECT_EQ(kx::GetBelmarCheckSum(Span(text), 5, 4), 0);
    // a range past the end counts the bytes that exist
    const std::string digits = "123456789";
    EXPECT_EQ(kx::Crc16CcittFalse(Span(digits), 0, 0x3FFFFF), 0x29B1);
    // With 0xFFFFFFFF as the last index, last + 1 computed in 32 bits would be 0 and the range
    // would look empty. The expected sum shows that the end is cut to the image size instead.
    EXPECT_EQ(kx::GetBinaryCheckSum(Span(digits), 0, 0xFFFFFFFF), 0x01DD);
    // The whole range lies behind the nine bytes, so it counts as empty and yields the initial
    // value.
    EXPECT_EQ(kx::GetBelmarCheckSum(Span(digits), 100, 200), 0);
}

TEST(ImageChecksums, FletcherMatchesPlainDefinitionOnLongRanges) {
    // Long runs of 0xFF are the worst case for the deferred modulo.
    for (const auto& image : {std::vector<std::uint8_t>(100000, 0xFF), RandomImage(70001, 7)}) {
        // The reference reduces after each byte, so it cannot overflow. For the 0xFF image both
        // sums stay 0, because 255 % 255 is 0. If a 32-bit accumulator wrapped, it would lose
        // 2^32, which is 1 modulo 255, and the result would no longer be 0.
        unsigned s1 = 0, s2 = 0;
        // Starting at index 3 also checks that the first index is honoured on a long range.
        for (std::size_t i = 3; i < image.size(); ++i) {
            s1 = (s1 + image[i]) % 255;
            s2 = (s2 + s1) % 255;
        }
        EXPECT_EQ(kx::GetBelmarCheckSum(image, 3, static_cast<std::uint32_t>(image.size() - 1)),
                  (s2 << 8) | s1);
    }
}

// ---- round trips ----

TEST(ObjectFileRoundTrip, RandomSparseDataThroughEveryTextFormat) {
    struct Form {
        const char* name;
        bool intel;
        // The first number is the data bytes per record. The second is the smallest address width
        // for S-records: 2 still moves up to S2 when the data passes 0xFFFF, while 4 forces S3
        // even for low addresses.
        obj::TextFormat format;
        std::uint32_t limit;  // addresses below
        char dataType;        // S-record type of the data records, 0 for Intel
    };
    // 255 and 250 are the largest record sizes. The Intel count byte covers data alone, so 255
    // fits; the S-record count also covers 4 address bytes and the checksum, and 4 + 250 + 1 =
    // 255. Seven does not divide 0x10000, so a grid of 7-byte records does not meet the 64 KiB
    // boundaries that lie below 0x30000.
    const std::vector<Form> forms = {
        {"intel 16", true, {16, 2}, obj::kImageSize, 0},
        {"intel 32", true, {32, 2}, obj::kImageSize, 0},
        {"intel 255", true, {255, 2}, obj::kImageSize, 0},
        {"intel 7", true, {7, 2}, 0x30000, 0},
        {"S1", false, {16, 2}, 0x10000, '1'},
        {"S2 by address", false, {16, 2}, obj::kImageSize, '2'},
        {"S3 forced", false, {32, 4}, obj::kImageSize, '3'},
        {"S3 longest records", false, {250, 4}, 0x40000, '3'},
    };
    std::mt19937 rng(20240105);
    for (const auto& f : forms) {
        for (int round = 0; round < 4; ++round) {
            obj::ObjectData data = objtest::RandomSparse(rng, f.limit, 6);
            // The writer picks S2 from the highest address, and random data may happen to stay at
            // or below 0xFFFF. One byte at the top of the image makes sure the three-byte form is
            // really used.
            if (f.dataType == '2' && data.last <= 0xFFFF)
                data.Add(0x3FFFFF, std::vector<std::uint8_t>{0x5A});
            const std::string text =
                f.intel ? obj::FormatIntelHex(data, f.format) : obj::FormatSRecord(data, f.format);
            const obj::LoadResult r =
                f.intel ? obj::ParseIntelHex(text, "t") : obj::ParseSRecord(text, "t");
            ASSERT_TRUE(r) << f.name << ": " << r.Message();
            // The comparison goes by address and value, so it does not matter how records cut the
            // data into spans.
            EXPECT_EQ(Bytes(r.data), Bytes(data)) << f.name;
            EXPECT_EQ(r.data.first, data.first) << f.name;
            EXPECT_EQ(r.data.last, data.last) << f.name;
            if (f.dataType) {
                // The first line is the S0 header, so the first data record starts behind the
                // first newline and its type digit is the second character there.
                const std::size_t line2 = text.find('\n') + 1;
                EXPECT_EQ(text[line2 + 1], f.dataType) << f.name;
            }
        }
    }
}

TEST(ObjectFileRoundTrip, EntryPointsSaveAndLoadTheImage) {
    ScratchDir dir;
    const auto image = RandomImage(obj::kImageSize, 3);
    struct Case {
        std::uint32_t offset, start, end;
    };
    // start/end are chip addresses, offset the image index of start.
    const std::vector<Case> cases = {
        {0, 0, 0x3FFF},  {0x20, 0x20, 0xFFFF},           {0x100, 0x0FFF0, 0x2000F},
        {0, 0x10, 0x10}, {0x3F0000, 0x3F0000, 0x3FFFFF}, {0x1000, 0x0, 0x7FFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.offset << " " << c.start << " " << c.end);
        // Both ends are inclusive, hence the + 1: 0x10 to 0x10 is one byte and 0xFFF0 to 0x2000F
        // is 0x10020 bytes.
        const std::size_t n = std::size_t{c.end} - c.start + 1;
        const std::vector<std::uint8_t> expected(image.begin() + c.offset,
                                                 image.begin() + c.offset + n);
        for (int form = 0; form < 2; ++form) {
            const std::string path = dir.File(form ? "a.s19" : "a.hex");
            const auto saved =
                form ? kx::SaveInOffstBinaryToMotFileRT(path, image, c.offset, c.start, c.end)
                     : kx::SavInOffstBinaryToHexFileRT(path, image, c.offset, c.start, c.end);
            ASSERT_TRUE(saved) << saved.Message();
            // 0xEE marks bytes the loader has not touched; the count further down relies on it.
            std::vector<std::uint8_t> back(obj::kImageSize, 0xEE);
            std::uint32_t first = 0, last = 0;
            const auto loaded = form ? kx::DoOpenFile_SXx_Routine(path, 0, back, first, last)
                                     : kx::DoOpenFile_HEX32_Routine(path, 0, back, first, last);
            ASSERT_TRUE(loaded) << loaded.Message();
            EXPECT_EQ(first, c.start);
            EXPECT_EQ(last, c.end);
            // The files carry chip addresses, so with base 0 the data returns at start and not at
            // offset. In the third case image[0x100] comes back at index 0xFFF0.
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), back.begin() + c.start));
            // Random data contains 0xEE too. The expected count is therefore the 0xEE bytes within
            // the saved slice plus the size - n bytes that must be untouched; one stray write of
            // another value would lower it.
            EXPECT_EQ(std::count(back.begin(), back.end(), 0xEE),
                      std::count(image.begin() + c.offset, image.begin() + c.offset + n, 0xEE) +
                          static_cast<long>(back.size() - n));
        }
        const std::string bin = dir.File("a.bin");
        // A binary file has no addresses, so this call takes the first and last image index, both
        // inclusive, instead of an offset and chip addresses.
        ASSERT_TRUE(kx::DoSaveToBinaryFile(bin, image, c.offset,
                                           c.offset + static_cast<std::uint32_t>(n) - 1));
        // Loading into a subspan at 0x20 leaves marker bytes on both sides. Bytes 0x1F and 0x20 +
        // n must keep 0xEE, and the returned last index counts from the start of the subspan,
        // hence n - 1.
        std::vector<std::uint8_t> back(0x10000 + n, 0xEE);
        std::uint32_t lastIndex = 0;
        ASSERT_TRUE(kx::DoOpenFile_BIN_Routine(bin, std::span(back).subspan(0x20), lastIndex));
        EXPECT_EQ(lastIndex, n - 1);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), back.begin() + 0x20));
        EXPECT_EQ(back[0x1F], 0xEE);
        EXPECT_EQ(back[0x20 + n], 0xEE);
    }
}

TEST(ObjectFileRoundTrip, BaseIsSubtractedFromEveryAddress) {
    obj::ObjectData data;
    data.Add(0x8000, std::vector<std::uint8_t>{1, 2, 3});
    data.Add(0x8010, std::vector<std::uint8_t>{4});
    for (const std::string& text : {obj::FormatIntelHex(data), obj::FormatSRecord(data)}) {
        const bool intel = text[0] == ':';
        // The window is a base and a size. The data runs from 0x8000 to 0x8010, which is 0x11
        // bytes, so this is the tightest window that accepts it.
        const obj::Window w{0x8000, 0x11};
        auto r = intel ? obj::ParseIntelHex(text, "t", w) : obj::ParseSRecord(text, "t", w);
        ASSERT_TRUE(r) << r.Message();
        std::vector<std::uint8_t> dest(0x11, 0);
        // The parsed data keeps the file's addresses; Commit subtracts the base when it copies.
        // Address 0x8010 thus lands at index 0x10, the last byte of dest.
        ASSERT_TRUE(obj::Commit(r.data, 0x8000, dest));
        EXPECT_EQ(dest[0], 1);
        EXPECT_EQ(dest[2], 3);
        EXPECT_EQ(dest[0x10], 4);
        // one byte less room, or a base above the data: refused
        r = intel ? obj::ParseIntelHex(text, "t", {0x8000, 0x10})
                  : obj::ParseSRecord(text, "t", {0x8000, 0x10});
        // A size of 0x10 ends the window at 0x800F, so the single byte at 0x8010 is outside.
        EXPECT_NE(r.Message().find("data outside the image"), std::string::npos);
        // With base 0x8001 the byte at 0x8000 would get index -1. That has its own message, apart
        // from the one for data past the end.
        r = intel ? obj::ParseIntelHex(text, "t", {0x8001, 0x100})
                  : obj::ParseSRecord(text, "t", {0x8001, 0x100});
        EXPECT_NE(r.Message().find("is below 0x8001"), std::string::npos) << r.Message();
    }
}

// ---- fitting the chip ----

// The lowest and highest address outside every area, across all spans of the data.
TEST(ChipFit, FirstAndLastAddressOutsideEveryArea) {
    using Span = obj::AddressSpan;
    // The areas are deliberately not in address order, so the rows also show that the result does
    // not depend on a sorted list.
    const std::vector<obj::ChipArea> flashAndEep = {{"EEP data", {0x8000, 0x80FF}},
                                                    {"flash", {0, 0x3FFF}}};
    struct Row {
        const char* what;
        std::vector<Span> data;
        std::vector<obj::ChipArea> areas;
        std::optional<Span> outside;
    };
    // The result is an envelope, not a list of gaps. For 0 to 0x10000 the first address outside is
    // 0x4000 and the last 0x10000, although 0x8000-0x80FF in between belongs to an area. In the
    // overlapping case area b ends at 0x1FFF inside a, and the walk must not fall back to 0x2000.
    // The last row needs addresses wider than 32 bits.
    const std::vector<Row> rows = {
        {"inside", {{0, 0x3FFF}}, flashAndEep, std::nullopt},
        {"both areas", {{0x10, 0x1F}, {0x8000, 0x80FF}}, flashAndEep, std::nullopt},
        {"past the flash", {{0x3FF0, 0x400F}}, flashAndEep, Span{0x4000, 0x400F}},
        {"over the gap", {{0x3000, 0x80FF}}, flashAndEep, Span{0x4000, 0x7FFF}},
        {"over everything", {{0, 0x10000}}, flashAndEep, Span{0x4000, 0x10000}},
        {"below an area", {{0x10, 0x2F}}, {{"flash", {0x20, 0x3F}}}, Span{0x10, 0x1F}},
        {"spans on both sides",
         {{0x9000, 0x9000}, {0x4000, 0x4001}},
         flashAndEep,
         Span{0x4000, 0x9000}},
        {"overlapping areas",
         {{0, 0x5FFF}},
         {{"a", {0, 0x4FFF}}, {"b", {0x1000, 0x1FFF}}},
         Span{0x5000, 0x5FFF}},
        {"touching areas",
         {{0, 0x5FFF}},
         {{"a", {0, 0x2FFF}}, {"b", {0x3000, 0x5FFF}}},
         std::nullopt},
        {"no areas", {{5, 6}}, {}, Span{5, 6}},
        {"beyond 32 bits", {{0xFFFFFFF0, 0x10000000F}}, flashAndEep, Span{0xFFFFFFF0, 0x10000000F}},
    };
    for (const Row& row : rows) {
        const auto outside = obj::OutsideAreas(row.data, row.areas);
        ASSERT_EQ(outside.has_value(), row.outside.has_value()) << row.what;
        // Without an outside range there are no ends to compare; the assertion above has already
        // matched both sides.
        if (!outside) continue;
        EXPECT_EQ(outside->first, row.outside->first) << row.what;
        EXPECT_EQ(outside->last, row.outside->last) << row.what;
    }
}

// Through the entry points: a file that does not fit loads nothing and says where it fails;
// one that fits says where it went.
TEST(ChipFit, EntryPointsTakeOnlyWhatTheChipHolds) {
    ScratchDir dir;
    obj::ObjectData data;
    // 0x20 bytes from 0x3FF0 reach 0x400F: 16 fit into a flash that ends at 0x3FFF and 16 do not.
    // A loader that stored the fitting half before refusing would show up in the 0xEE count below.
    data.Add(0x3FF0, std::vector<std::uint8_t>(0x20, 0x77));
    WriteFile(dir.File("a.hex"), obj::FormatIntelHex(data));
    WriteFile(dir.File("a.s19"), obj::FormatSRecord(data));
    WriteFile(dir.File("a.bin"), std::string(0x20, '\x77'));
    // The binary file has no addresses, so the loader can learn only from this 0x3FF0 where its
    // first byte belongs. It matches the subspan below: file index 0x10 is address 0x4000, and all
    // three formats can give the same message.
    obj::Fit fit{"FU6812L", {{"flash", {0, 0x3FFF}}}, 0x3FF0, {}};
    for (const char* name : {"a.hex", "a.s19", "a.bin"}) {
        std::vector<std::uint8_t> image(obj::kImageSize, 0xEE);
        // 7 and 9 are arbitrary markers that a refused load must leave alone. The binary reader
        // takes no first value, so only last is checked for all formats.
        std::uint32_t first = 7, last = 9;
        const std::string path = dir.File(name);
        // Skips the two characters "a." to get the extension that selects the entry point.
        const std::string ext = name + 2;
        const obj::Status st =
            ext == "hex" ? kx::DoOpenFile_HEX32_Routine(path, 0, image, first, last, &fit)
            : ext == "s19"
                ? kx::DoOpenFile_SXx_Routine(path, 0, image, first, last, &fit)
                : kx::DoOpenFile_BIN_Routine(path, std::span(image).subspan(0x3FF0), last, &fit);
        EXPECT_EQ(st.Message(), path +
                                    ": data outside the chip: from 0x4000 to 0x400F; FU6812L "
                                    "holds 0x0000-0x3FFF (flash)");
        EXPECT_EQ(std::count(image.begin(), image.end(), 0xEE), static_cast<long>(image.size()))
            << name;
        EXPECT_EQ(last, 9u) << name;
        EXPECT_TRUE(fit.placed.empty()) << name;
    }
    // With the flash extended to 0x7FFF the same file fits, and the load must now record its one
    // contiguous range in fit.placed.
    fit.areas[0].span.last = 0x7FFF;
    std::vector<std::uint8_t> image(0x10000, 0);
    std::uint32_t first = 0, last = 0;
    ASSERT_TRUE(kx::DoOpenFile_HEX32_Routine(dir.File("a.hex"), 0, image, first, last, &fit));
    ASSERT_EQ(fit.placed.size(), 1u);
    EXPECT_EQ(fit.placed[0].first, 0x3FF0u);
    EXPECT_EQ(fit.placed[0].last, 0x400Fu);
    EXPECT_EQ(image[0x400F], 0x77);
}

// ---- reader details ----

TEST(IntelHexReader, CaseLineEndsAndBlankLinesDoNotMatter) {
    // The type 04 record sets the upper address half to 1, so the data starts at 0x10000 + 0xFFF8
    // = 0x1FFF8. Its 16 bytes end at 0x20007, past a 64 KiB boundary.
    const std::string base =
        ":020000040001F9\n:10FFF800000102030405060708090A0B0C0D0E0F81\n:00000001FF\n";
    const auto good = obj::ParseIntelHex(base, "t");
    ASSERT_TRUE(good) << good.Message();
    std::string lower = base;
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, and plain char may be signed.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Each variant changes layout or letter case but no data, so the parsed bytes must equal those
    // of the base text.
    const std::vector<std::string> variants = {
        lower,
        Replace(base, "\n", "\r\n"),
        base + "\n\r\n\n",
        Replace(base, "\n", " \t\r\n"),
        base.substr(0, base.size() - 1),  // no newline after the end record
        "\n" + Replace(base, "\n", "\n\n"),
    };
    for (const auto& v : variants) {
        const auto r = obj::ParseIntelHex(v, "t");
        ASSERT_TRUE(r) << r.Message();
        EXPECT_EQ(Bytes(r.data), Bytes(good.data));
    }
    EXPECT_EQ(good.data.first, 0x1FFF8u);
    EXPECT_EQ(good.data.last, 0x20007u);  // linear addresses run on across 64 KiB
}

// Old DOS tools end a text file with Ctrl-Z (0x1A); after the end record it is padding,
// alone or among blank lines, in both formats.
TEST(ObjectFileReaders, CtrlZAfterTheEndRecordIsPadding) {
    // Neither text ends with a newline, so the first tail puts the Ctrl-Z directly behind the end
    // record on the same line, and the other tails put it on later lines.
    const std::string hex = ":0400000001020304F2\r\n:00000001FF";
    const std::string srec = "S107000001020304EE\r\nS9030000FC";
    const std::vector<std::string> tails = {
        "\x1A", "\r\n\x1A", "\r\n\x1A\r\n", "\r\n\r\n\x1A\r\n\r\n", "\n\x1A\x1A\n \n",
    };
    for (const bool intel : {true, false}) {
        for (const auto& tail : tails) {
            const std::string text = (intel ? hex : srec) + tail;
            const auto r = intel ? obj::ParseIntelHex(text, "t") : obj::ParseSRecord(text, "t");
            ASSERT_TRUE(r) << intel << " " << r.Message();
            EXPECT_EQ(Bytes(r.data), (ByteMap{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
        }
    }
}

TEST(IntelHexReader, SegmentAddressingAndStartRecords) {
    // Segment 0x1000 -> base 0x10000; the record at FFFE wraps to the segment's start.
    const std::string text =
        ":020000021000EC\n"
        ":04FFFE00A1A2A3A475\n"
        ":0400000300001234B3\n"
        ":020000040001F9\n"  // back to linear: 0x10000 + 0x10
        ":0400100001020304E2\n"
        ":0400000500001234B1\n"
        ":00000001FF\n";
    const auto r = obj::ParseIntelHex(text, "t");
    ASSERT_TRUE(r) << r.Message();
    const ByteMap expected = {{0x1FFFE, 0xA1}, {0x1FFFF, 0xA2}, {0x10000, 0xA3}, {0x10001, 0xA4},
                              {0x10010, 1},    {0x10011, 2},    {0x10012, 3},    {0x10013, 4}};
    EXPECT_EQ(Bytes(r.data), expected);
    // first and last are the lowest and highest address, not those of the first and last record
    // read: the data began at 0x1FFFE and wrapped down to 0x10000.
    EXPECT_EQ(r.data.first, 0x10000u);
    EXPECT_EQ(r.data.last, 0x1FFFFu);
    // Type 03 holds CS:IP, here 0000:1234, and type 05 a linear address, here 0x00001234. Both
    // records name the same start address.
    EXPECT_EQ(r.data.startAddress, 0x1234u);
}

TEST(IntelHexReader, LaterRecordsOverwriteEarlierOnes) {
    const auto r = obj::ParseIntelHex(":0400000001020304F2\n:0100010011ED\n:00000001FF\n", "t");
    ASSERT_TRUE(r) << r.Message();
    std::vector<std::uint8_t> dest(8, 0);
    // The second record puts 0x11 at address 1, where the first had put 2. Commit has to keep file
    // order for the later value to win, and bytes 4 to 7 stay 0 because no record covers them.
    ASSERT_TRUE(obj::Commit(r.data, 0, dest));
    EXPECT_EQ(dest, (std::vector<std::uint8_t>{1, 0x11, 3, 4, 0, 0, 0, 0}));
}

TEST(SRecordReader, AllAddressFormsCountsAndOptionalEnd) {
    const std::string text =
        "S00600004844521B\n"
        "S10500100506DF\n"
        "S20701234507080977\n"
        "S30600020000AA4D\n"
        "S5030003F9\n";
    // The text has one S1, one S2 and one S3 data record, matching the S5 count of 3. Any of the
    // end records S9, S8 and S7 may follow such a mix, and so may none at all, whereas Intel HEX
    // demands its end record.
    for (const std::string& end :
         {std::string(), std::string("S9030000FC\n"), std::string("S8041234565F\r\n"),
          std::string("S70512345678E6")}) {
        // The S8 ending already has "\r\n", so the replacement turns it into "\r\r\n"; the reader
        // must drop both carriage returns.
        for (const std::string& t : {text + end, Replace(text + end, "\n", "\r\n")}) {
            const auto r = obj::ParseSRecord(t, "t");
            ASSERT_TRUE(r) << r.Message();
            const ByteMap expected = {{0x10, 5},    {0x11, 6},    {0x12345, 7},
                                      {0x12346, 8}, {0x12347, 9}, {0x20000, 0xAA}};
            EXPECT_EQ(Bytes(r.data), expected);
            EXPECT_EQ(r.data.first, 0x10u);
            EXPECT_EQ(r.data.last, 0x20000u);
        }
    }
}

// ---- malformed files ----

struct BadFile {
    const char* name;
    bool intel;
    std::string text;
    std::size_t line;  // 0: the file as a whole
    // A part of the expected message. FILE stands for the path, which is known only once the
    // scratch folder exists.
    const char* phrase;
};

TEST(MalformedObjectFiles, ReportLineAndReasonAndLoadNothing) {
    // Appended to the Intel rows where a missing end record would otherwise be a second thing
    // wrong with the text.
    const std::string end = ":00000001FF\n";
    const std::vector<BadFile> table = {
        // Intel HEX
        {"checksum", true, ":0400000001020304F3\n" + end, 1,
         "checksum mismatch at line 1 of FILE: 0xF3, computed 0xF2"},
        {"checksum on line 2 of CRLF", true, ":0400000001020304F2\r\n:0100000011EF\r\n" + end, 2,
         "0xEF, computed 0xEE"},
        {"bad digit", true, ":04000000010G0304F2\n" + end, 1,
         "bad hex digit at line 1 of FILE: 'G' at column 13"},
        {"bad digit in count", true, ":0x00000001020304F2\n" + end, 1, "'x' at column 3"},
        {"space inside", true, ":0400000001 020304F2\n" + end, 1, "bad hex digit"},
        {"odd length", true, ":0400000001020304F\n" + end, 1, "odd number of hex digits"},
        {"truncated", true, ":04000000010203F2\n" + end, 1, "record shorter than its byte count"},
        {"too long", true, ":0300000001020304F2\n" + end, 1, "record longer than its byte count"},
        {"too short", true, ":00000001\n", 1, "record too short"},
        {"just a colon", true, ":\n" + end, 1, "record too short"},
        {"no colon", true, "0400000001020304F2\n" + end, 1, "does not start with ':'"},
        {"leading blank", true, " :0400000001020304F2\n" + end, 1, "does not start with ':'"},
        {"unknown type", true, ":00000006FA\n" + end, 1,
         "unknown record type at line 1 of FILE: 0x06"},
        {"bad type 04 count", true, ":03000004000000F9\n" + end, 1,
         "bad byte count for type 04 record"},
        {"end record with data", true, ":0100000101FD\n", 1, "bad byte count for type 01 record"},
        {"missing end record", true, ":0400000001020304F2\n", 0, "FILE: missing end record"},
        {"data after end", true, ":0400000001020304F2\n" + end + ":0400100001020304E2\n", 3,
         "data after end record"},
        {"Ctrl-Z, then data", true, ":0400000001020304F2\n" + end + "\x1A\n:0400100001020304E2\n",
         3, "data after end record"},
        {"text after a Ctrl-Z", true, ":0400000001020304F2\n" + end + "\x1A junk\n", 3,
         "data after end record"},
        {"empty", true, "", 0, "FILE: no data"},
        {"blank lines only", true, "\r\n\n  \n", 0, "no data"},
        {"end record only", true, end, 0, "no data"},
        {"above 4 MiB", true, ":020000040040BA\n:0100000011EE\n" + end, 2,
         "data outside the image at line 2 of FILE: 0x400000-0x400000 runs past 0x3FFFFF"},
        {"runs past 4 MiB", true,
         ":02000004003FBB\n:10FFF800000102030405060708090A0B0C0D0E0F81\n" + end, 2,
         "0x3FFFF8-0x400007 runs past 0x3FFFFF"},
        {"binary junk", true,
         std::string("\x7F"
                     "ELF\x01\x01",
                     6),
         1, "does not start with ':'"},
        // S-records
        {"S checksum", false, "S107000001020304EF\n", 1,
         "checksum mismatch at line 1 of FILE: 0xEF, computed 0xEE"},
        {"S bad digit", false, "S1070000010Z0304EE\n", 1, "'Z' at column 12"},
        {"S odd length", false, "S107000001020304E\n", 1, "odd number of hex digits"},
        {"S truncated", false, "S00600004844521B\nS1070000010203EE\n", 2,
         "record shorter than its byte count"},
        {"S too long", false, "S106000001020304EE\n", 1, "record longer than its byte count"},
        {"S too short", false, "S103\n", 1, "record too short"},
        {"S no type", false, "S\n", 1, "record too short"},
        {"S4 reserved", false, "S4030000FC\n", 1, "unknown record type at line 1 of FILE: S4"},
        {"S type letter", false, "SA030000FC\n", 1, "unknown record type"},
        {"no S", false, "X107000001020304EE\n", 1, "does not start with 'S'"},
        {"count disagrees", false, "S107000001020304EE\nS5030002FA\n", 2,
         "data record count mismatch at line 2 of FILE: the record says 2, the file has 1"},
        {"S6 disagrees", false, "S5030000FC\nS107000001020304EE\nS604000001FA\nS604000002F9\n", 4,
         "the record says 2, the file has 1"},
        {"S5 with data", false, "S107000001020304EE\nS504000100FA\n", 2,
         "bad byte count for S5 record"},
        {"S9 with data", false, "S107000001020304EE\nS904000001FA\n", 2,
         "bad byte count for S9 record"},
        {"S data after end", false, "S107000001020304EE\nS9030000FC\nS10500100506DF\n", 3,
         "data after end record"},
        {"S Ctrl-Z, then data", false, "S107000001020304EE\nS9030000FC\n\x1A\nS10500100506DF\n", 3,
         "data after end record"},
        {"S empty", false, "", 0, "no data"},
        {"S header only", false, "S00600004844521B\nS9030000FC\n", 0, "no data"},
        {"S3 above 4 MiB", false, "S3060040000001B8\n", 1, "data outside the image"},
        {"S2 runs past 4 MiB", false, "S2063FFFFF0102B9\n", 1, "0x3FFFFF-0x400000 runs past"},
    };
    ScratchDir dir;
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.File(row.intel ? "bad.hex" : "bad.s19");
        WriteFile(path, row.text);
        const auto r = row.intel ? obj::ReadIntelHexFile(path) : obj::ReadSRecordFile(path);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error->line, row.line);
        EXPECT_NE(r.Message().find(Replace(row.phrase, "FILE", path)), std::string::npos)
            << r.Message();
        // Holds also for rows with a good record ahead of the bad one: an error discards what was
        // already parsed.
        EXPECT_TRUE(r.data.empty());
        // Through the entry point: the destination and the out values stay as they were.
        std::vector<std::uint8_t> image(obj::kImageSize, 0xEE);
        std::uint32_t first = 7, last = 9;
        const auto st = row.intel ? kx::DoOpenFile_HEX32_Routine(path, 0, image, first, last)
                                  : kx::DoOpenFile_SXx_Routine(path, 0, image, first, last);
        EXPECT_FALSE(st);
        // The entry point passes the reader's message on unchanged, including path and line.
        EXPECT_EQ(st.Message(), r.Message());
        EXPECT_EQ(first, 7u);
        EXPECT_EQ(last, 9u);
        EXPECT_EQ(std::count(image.begin(), image.end(), 0xEE), static_cast<long>(image.size()));
    }
}

TEST(MalformedObjectFiles, BinaryAndUnreadableFiles) {
    ScratchDir dir;
    WriteFile(dir.File("empty.bin"), "");
    WriteFile(dir.File("big.bin"), std::string(17, 'x'));
    struct Row {
        std::string path;
        const char* phrase;
    };
    // The destination has 16 bytes, so the 17-byte file is one too long and must be refused, not
    // cut. The folder row looks for a different phrase than the missing file.
    const std::vector<Row> rows = {
        {dir.File("empty.bin"), "empty.bin: no data"},
        {dir.File("big.bin"), "big.bin: file larger than the image: 17 bytes, room for 16"},
        {dir.File("missing.bin"), "missing.bin: cannot open"},
        {dir.path().string(), "cannot read"},  // a folder
    };
    for (const auto& row : rows) {
        std::vector<std::uint8_t> dest(16, 0xEE);
        std::uint32_t lastIndex = 5;
        const auto st = kx::DoOpenFile_BIN_Routine(row.path, dest, lastIndex);
        ASSERT_FALSE(st) << row.path;
        EXPECT_NE(st.Message().find(row.phrase), std::string::npos) << st.Message();
        EXPECT_EQ(lastIndex, 5u);
        EXPECT_EQ(dest, std::vector<std::uint8_t>(16, 0xEE));
    }
    std::uint32_t first = 0, last = 0;
    std::vector<std::uint8_t> image(16);
    EXPECT_NE(kx::DoOpenFile_HEX32_Routine(dir.File("none.hex"), 0, image, first, last)
                  .Message()
                  .find("none.hex: cannot open"),
              std::string::npos);
}

// ---- writers ----

TEST(ObjectFileWriters, IntelHexRecordsAndExtendedAddresses) {
    const auto image = RandomImage(0x30000, 11);
    ScratchDir dir;
    const std::string path = dir.File("out.hex");
    // The range crosses 0x10000 and 0x20000, so its addresses have the upper halves 0, 1 and 2 and
    // the file needs three type 04 records.
    ASSERT_TRUE(kx::SavInOffstBinaryToHexFileRT(path, image, 0x0FFF8, 0x0FFF8, 0x20007));
    const std::string text = ReadFile(path);
    // 04 records at the start and at each change of the upper address bits
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), ":020000040000FA");
    EXPECT_EQ(lines[1].substr(0, 9), ":08FFF800");  // up to the 16-byte boundary
    EXPECT_EQ(lines[2], ":020000040001F9");
    EXPECT_EQ(lines.back(), ":00000001FF");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ":020000040002F8"), 1);
    // Behind the colon come 2 digits of count and 4 of address, so the record type is at
    // characters 7 and 8.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.substr(7, 2) == "04"; }),
              3);
    // The first full record: a colon, then two digits for each of the 5 framing bytes (count, two
    // address bytes, type, checksum) and the 16 data bytes, 43 characters in all.
    EXPECT_EQ(lines[3].size(), 1 + 2 * (5 + 16u));
}

TEST(ObjectFileWriters, SRecordFormFollowsTheHighestAddress) {
    struct Row {
        std::uint32_t start, end;
        const char* dataType;
        const char* endRecord;
    };
    const std::vector<Row> rows = {
        {0x0, 0xFFFF, "S1", "S9030000FC"},
        {0xFFF0, 0x1000F, "S2", "S804000000FB"},
        {0x3FFF00, 0x3FFFFF, "S2", "S804000000FB"},
    };
    const auto image = RandomImage(obj::kImageSize, 5);
    ScratchDir dir;
    for (const auto& row : rows) {
        const std::string path = dir.File("out.s19");
        ASSERT_TRUE(kx::SaveInOffstBinaryToMotFileRT(path, image, row.start, row.start, row.end));
        const std::string text = ReadFile(path);
        EXPECT_EQ(text.substr(0, 2), "S0");
        const std::size_t second = text.find('\n') + 1;
        EXPECT_EQ(text.substr(second, 2), row.dataType);
        EXPECT_NE(text.find(std::string(row.endRecord) + "\n"), std::string::npos);
        // the count record holds the number of data records
        const std::size_t records = (std::size_t{row.end} - row.start + 1 + 15) / 16;
        char count[32];
        std::snprintf(count, sizeof count, "S503%04zX", records);
        // Searches for the record up to its count and leaves the checksum out, for example
        // "S5030002" for the second row.
        EXPECT_NE(text.find(count), std::string::npos) << count;
    }
    obj::ObjectData high;
    // 0x01000000 needs more than 24 address bits, so the writer must move up to S3 and close with
    // S7. The formatter is called directly because the address lies far beyond the image.
    high.Add(0x01000000, std::vector<std::uint8_t>{1});
    const std::string s3 = obj::FormatSRecord(high);
    EXPECT_NE(s3.find("\nS30601000000"), std::string::npos);
    EXPECT_NE(s3.find("\nS70500000000FA\n"), std::string::npos);
}

TEST(ObjectFileWriters, BadRangesAndFailedSavesAreReported) {
    ScratchDir dir;
    const std::vector<std::uint8_t> image(0x1000, 0x11);
    const std::string path = dir.File("keep.hex");
    WriteFile(path, "old");
    struct Row {
        std::uint32_t offset, start, end;
        const char* phrase;
    };
    // The image has 0x1000 bytes. Offset 0x800 with 0x801 bytes reaches index 0x1000, one past the
    // end. In the last row 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, which would look valid, so
    // the check must not be fooled by the wrap.
    for (const Row& row : std::vector<Row>{{0, 0x10, 0x0F, "nothing to save"},
                                           {0x800, 0, 0x800, "range outside the image"},
                                           {0xFFFFFFF0, 0, 0x20, "range outside the image"}}) {
        for (int form = 0; form < 2; ++form) {
            const auto st =
                form ? kx::SaveInOffstBinaryToMotFileRT(path, image, row.offset, row.start, row.end)
                     : kx::SavInOffstBinaryToHexFileRT(path, image, row.offset, row.start, row.end);
            EXPECT_NE(st.Message().find(row.phrase), std::string::npos) << st.Message();
        }
    }
    EXPECT_NE(
        kx::DoSaveToBinaryFile(path, image, 0, 0x1000).Message().find("range outside the image"),
        std::string::npos);
    // The refused saves must leave the existing file as it was.
    EXPECT_EQ(ReadFile(path), "old");

    // A folder in the way of the rename, and a folder that does not exist.
    std::filesystem::create_directory(dir.File("taken.bin"));
    // With a file inside, the folder cannot be removed like an empty one to make way for the save.
    WriteFile(dir.File("taken.bin/inside"), "x");
    EXPECT_NE(kx::DoSaveToBinaryFile(dir.File("taken.bin"), image, 0, 15)
                  .Message()
                  .find("cannot replace the file"),
              std::string::npos);
    EXPECT_NE(kx::DoSaveToBinaryFile(dir.File("no/such/x.bin"), image, 0, 15)
                  .Message()
                  .find("cannot write"),
              std::string::npos);
    // Nothing but the files made here is left in the folder: no temporary files.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before comparing. The
    // iterator does not descend, so the file in taken.bin is not listed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"keep.hex", "taken.bin"}));

    // A good save replaces the old file.
    ASSERT_TRUE(kx::DoSaveToBinaryFile(path, image, 0, 3));
    EXPECT_EQ(ReadFile(path), std::string(4, '\x11'));
}

TEST(InitialDataBuffer, FillsThroughTheLastIndexOnly) {
    std::vector<std::uint8_t> image(obj::kImageSize, 0x77);
    kx::InitialDataBuffer(image, 0x3FFFF, 0x00);
    // The last index is inclusive: 0x3FFFF means 0x40000 bytes are filled, and the byte at 0x40000
    // keeps its value.
    EXPECT_EQ(std::count(image.begin(), image.begin() + 0x40000, 0), 0x40000);
    EXPECT_EQ(image[0x40000], 0x77);
    std::vector<std::uint8_t> small(16, 0x77);
    // A last index beyond the buffer fills the 16 bytes that exist and stops there.
    kx::InitialDataBuffer(small, 0x3FFFF, 0xFF);
    EXPECT_EQ(small, std::vector<std::uint8_t>(16, 0xFF));
}

// Damaged copies of good files: every parse ends with data inside the window or with a
// diagnostic that names a line of the file; none reads outside the text (sanitizer builds).
TEST(MalformedObjectFiles, RandomDamageNeverEscapesTheWindow) {
    std::mt19937 rng(4242);
    obj::ObjectData data = objtest::RandomSparse(rng, 0x30000, 4, 120);
    // The window covers 0x100 to 0x2FFFF. Its base is above 0, so both bounds can be violated and
    // both are tested.
    const obj::Window window{0x100, 0x2FF00};
    // Hex digits in both cases, the record markers, line breaks and a blank make damage that stays
    // plausible; 0x01 and 0xFF add a control byte and one that is negative where char is signed.
    const std::string alphabet = "0123456789ABCDEFabcdef:S\r\n \x01\xFF";
    for (const std::string& good : {obj::FormatIntelHex(data), obj::FormatSRecord(data, {16, 3})}) {
        const bool intel = good[0] == ':';
        // The number of newlines in the intact text, used below to bound the line in a diagnostic.
        const auto lines = static_cast<std::size_t>(std::count(good.begin(), good.end(), '\n'));
        for (int round = 0; round < 1500; ++round) {
            std::string t = good;
            const int edits = 1 + static_cast<int>(rng() % 3);
            // An earlier edit can empty the text, for example a cut at position 0, and rng() % 0
            // would be undefined, so the loop stops then.
            for (int k = 0; k < edits && !t.empty(); ++k) {
                const std::size_t at = rng() % t.size();
                const char c = alphabet[rng() % alphabet.size()];
                switch (rng() % 4) {
                    case 0:
                        t[at] = c;
                        break;
                    case 1:
                        // erase clips the count at the end of the string, so a position near the
                        // end is fine.
                        t.erase(at, 1 + rng() % 3);
                        break;
                    case 2:
                        t.insert(at, 1, c);
                        break;
                    default:
                        t.resize(at);
                        break;
                }
            }
            const auto r =
                intel ? obj::ParseIntelHex(t, "t", window) : obj::ParseSRecord(t, "t", window);
            // Damage does not have to cause an error: an S-record text cut right behind a data
            // record is still valid, since its end record is optional. Success must then mean
            // non-empty data inside the window.
            if (r) {
                ASSERT_FALSE(r.data.empty());
                EXPECT_GE(r.data.first, window.base);
                EXPECT_LT(r.data.last, window.base + window.size);
            } else {
                // At most three edits can each add one newline, and text behind the last newline
                // counts as one more line, hence lines + 4.
                EXPECT_LE(r.error->line, lines + 4) << r.Message();
                EXPECT_TRUE(r.data.empty());
            }
        }
    }
}
