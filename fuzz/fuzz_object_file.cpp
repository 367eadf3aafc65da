// Object files through the readers the program loads them with, then committed into the
// target image. Byte 0 picks the format (byte 0 mod 3: Intel HEX, S-record, binary) and, with
// bit 7, the window: clear, the whole 4 MiB image from address 0 (a chip whose flash starts
// at 0); set, 32 KiB from 0x8000 (records outside it are refused; a binary file lands at image
// index 0x8000). The rest is the file.
//
// What must hold: a rejected file names itself in its message and is never committed; an
// accepted one lies inside its window, and committing it is all or nothing: into a
// destination too small for it (its last byte left out, or its first address below the
// base) nothing is written, into its window exactly its records are written (compared with a
// byte-by-byte copy of the parsed segments, the later of two overlapping records winning),
// and nothing beside them.
//
// The image is filled once with a pattern that depends on the address; each input checks and
// restores only the bytes its records can reach, so no input costs 4 MiB of copying.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "image/ObjectFile.h"

namespace {

namespace obj = kx::obj;

constexpr std::uint32_t kImageSize = obj::kImageSize;
constexpr obj::Window kWholeImage{0, kImageSize};
constexpr obj::Window kChipWindow{0x8000, 0x8000};

std::uint8_t Pattern(std::size_t index) {
    return static_cast<std::uint8_t>(index ^ (index >> 8) ^ (index >> 16) ^ 0x5A);
}

struct Images {
    // What Commit writes into, and the same writes made byte by byte.
    std::vector<std::uint8_t> image, expected;
    Images() : image(kImageSize), expected(kImageSize) {
        for (std::size_t i = 0; i < kImageSize; ++i) image[i] = expected[i] = Pattern(i);
    }
};

// The image indexes [from, to) a segment lands on, widened by one byte each side and cut at
// the image's ends.
struct Reach {
    std::size_t from, to;
};
Reach ReachOf(const obj::Segment& s, std::uint32_t base, std::size_t at) {
    const std::size_t start = at + (s.address - base);
    return {start == 0 ? 0 : start - 1, std::min<std::size_t>(start + s.length + 1, kImageSize)};
}

bool Untouched(const std::vector<std::uint8_t>& image, const Reach& r) {
    for (std::size_t i = r.from; i < r.to; ++i)
        if (image[i] != Pattern(i)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Images* images = new Images;
    if (size < 1) return 0;
    const int format = data[0] % 3;
    const obj::Window window = (data[0] & 0x80) != 0 ? kChipWindow : kWholeImage;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* name = format == 0 ? "f.hex" : format == 1 ? "f.s19" : "f.bin";
    const obj::LoadResult r = format == 0 ? obj::ParseIntelHex(text, name, window)
                              : format == 1
                                  ? obj::ParseSRecord(text, name, window)
                                  : obj::ParseBinary({data + 1, size - 1}, name, window.size);
    if (!r.ok()) {
        KX_FUZZ_CHECK(r.Message().find(name) != std::string::npos);
        return 0;
    }

    // Where address commitBase lands in the image: records carry chip addresses and land at
    // address - window.base; a binary file's bytes start at the window's first index.
    const std::uint32_t commitBase = format == 2 ? 0 : window.base;
    const std::size_t at = format == 2 ? window.base : 0;
    const obj::ObjectData& d = r.data;
    KX_FUZZ_CHECK(!d.empty());
    std::uint32_t first = d.segments.front().address, last = first;
    for (const obj::Segment& s : d.segments) {
        KX_FUZZ_CHECK(s.length > 0);
        KX_FUZZ_CHECK(std::uint64_t{s.offset} + s.length <= d.bytes.size());
        KX_FUZZ_CHECK(s.address >= commitBase);
        KX_FUZZ_CHECK(std::uint64_t{s.address} - commitBase + s.length <= window.size);
        first = std::min(first, s.address);
        last = std::max(last, s.address + (s.length - 1));
    }
    KX_FUZZ_CHECK(d.first == first && d.last == last);

    std::vector<std::uint8_t>& image = images->image;
    std::vector<std::uint8_t>& expected = images->expected;
    const std::span<std::uint8_t> whole(image);
    // Refused whole: the last byte does not fit, or the first address lies below the base.
    KX_FUZZ_CHECK(!obj::Commit(d, commitBase, whole.subspan(at, last - commitBase)));
    KX_FUZZ_CHECK(!obj::Commit(d, first + 1, whole.subspan(at + (first + 1 - commitBase))));
    for (const obj::Segment& s : d.segments)
        KX_FUZZ_CHECK(Untouched(image, ReachOf(s, commitBase, at)));

    // Accepted: exactly the records, the later of two overlapping ones winning.
    KX_FUZZ_CHECK(obj::Commit(d, commitBase, whole.subspan(at, window.size)));
    for (const obj::Segment& s : d.segments)
        for (std::uint32_t i = 0; i < s.length; ++i)
            expected[at + (s.address - commitBase) + i] = d.bytes[s.offset + i];
    for (const obj::Segment& s : d.segments) {
        const Reach reach = ReachOf(s, commitBase, at);
        KX_FUZZ_CHECK(std::memcmp(image.data() + reach.from, expected.data() + reach.from,
                                  reach.to - reach.from) == 0);
    }
    // Back to the pattern for the next input.
    for (const obj::Segment& s : d.segments) {
        const Reach reach = ReachOf(s, commitBase, at);
        for (std::size_t i = reach.from; i < reach.to; ++i) image[i] = expected[i] = Pattern(i);
    }
    return 0;
}
