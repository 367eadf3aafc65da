// The parts of the object-file library shared by all formats: messages, file reading and
// replacing, the raw binary reader, committing, and the image checksums.
#include "image/ObjectFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "image/ObjectFileParts.h"
#include "system/Files.h"

namespace kx::obj {

namespace {

// Object files for a 4 MiB image stay far below this even at one data byte a record; a
// larger file is a mistake (a disk image, a device), not something to load into memory.
constexpr std::size_t kMaxFileSize = std::size_t{256} << 20;

// Lets ReadWholeFile return from any of its error branches without closing the file itself.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

Diagnostic FileError(const std::string& path, std::string reason, std::string detail = {}) {
    return Diagnostic{path, 0, std::move(reason), std::move(detail)};
}

}  // namespace

std::string Diagnostic::Message() const {
    std::string m;
    if (line > 0) {
        m = reason + " at line " + std::to_string(line) + " of " + file;
    } else {
        m = file + ": " + reason;
    }
    if (!detail.empty()) m += ": " + detail;
    return m;
}

void ObjectData::Add(std::uint32_t address, std::span<const std::uint8_t> data) {
    if (data.empty()) return;
    const auto n = static_cast<std::uint32_t>(data.size());
    // Must be read before the insert: the old size is the index at which the new bytes begin.
    const auto offset = static_cast<std::uint32_t>(bytes.size());
    bytes.insert(bytes.end(), data.begin(), data.end());
    // Subtracting 1 before adding lets a run end exactly at 0xFFFFFFFF without wrapping to 0.
    const std::uint32_t top = address + (n - 1);
    if (segments.empty()) {
        first = address;
        last = top;
    } else {
        first = std::min(first, address);
        last = std::max(last, top);
    }
    // The sum is 64-bit so that a segment ending at the top of the address space gives 0x100000000
    // and is not taken to continue at address 0.
    if (!segments.empty() &&
        std::uint64_t{segments.back().address} + segments.back().length == address) {
        segments.back().length += n;
    } else {
        segments.push_back(Segment{address, offset, n});
    }
}

bool Commit(const ObjectData& data, std::uint32_t base, std::span<std::uint8_t> destination) {
    // All segments are checked before the first byte is copied; merging the two loops would leave
    // a half-written destination when a later segment fails.
    for (const Segment& s : data.segments) {
        // The comparison with base comes first, so the subtraction cannot go below zero. With base
        // 0x8000000 and a 0x400000 byte destination, a segment at 0x83FFFF0 of length 0x20 reaches
        // 0x400010 and is refused.
        if (s.address < base || std::uint64_t{s.address} - base + s.length > destination.size() ||
            std::uint64_t{s.offset} + s.length > data.bytes.size())
            return false;
    }
    for (const Segment& s : data.segments) {
        // An empty segment may come with empty buffers, whose null pointers memcpy must not be
        // given even for length 0.
        if (s.length)
            std::memcpy(destination.data() + (s.address - base), data.bytes.data() + s.offset,
                        s.length);
    }
    return true;
}

namespace {

// The spans sorted and merged where they overlap or touch.
std::vector<AddressSpan> Merged(std::vector<AddressSpan> spans) {
    // Once sorted by first address, a span can only overlap or touch the last merged one, so a
    // single pass is enough.
    std::sort(spans.begin(), spans.end(),
              [](const AddressSpan& a, const AddressSpan& b) { return a.first < b.first; });
    std::vector<AddressSpan> merged;
    for (const AddressSpan& s : spans) {
        // A span whose last lies below its first holds nothing and is dropped.
        if (s.last < s.first) continue;
        // Subtracting from s.first avoids overflow when a span ends at the highest 64-bit address.
        // If s.first is 0, the span before it also started at 0, so the two overlap.
        if (!merged.empty() && (s.first == 0 || s.first - 1 <= merged.back().last)) {
            // The maximum is needed because a span can lie inside the previous one: 0x00-0xFF
            // followed by 0x10-0x1F must still end at 0xFF.
            merged.back().last = std::max(merged.back().last, s.last);
        } else {
            merged.push_back(s);
        }
    }
    return merged;
}

}  // namespace

// Walks the merged areas upwards to find the lowest uncovered address of each data span, then
// downwards for the highest. The result is one range around everything uncovered, so it may also
// include covered addresses in between. With areas 0x0000-0x3FFF and 0x8000-0x8FFF, data at
// 0x3000-0x8800 gives 0x4000-0x7FFF.
std::optional<AddressSpan> OutsideAreas(std::span<const AddressSpan> data,
                                        std::span<const ChipArea> areas) {
    std::vector<AddressSpan> spans;
    for (const ChipArea& a : areas) spans.push_back(a.span);
    // Disjoint and in order, so the first area reaching an address is the only one that can
    // hold it.
    const std::vector<AddressSpan> cover = Merged(std::move(spans));
    std::optional<AddressSpan> outside;
    for (const AddressSpan& d : data) {
        if (d.last < d.first) continue;
        // The lowest address of d that no area holds.
        std::uint64_t low = d.first;
        bool held = false;
        for (const AddressSpan& c : cover) {
            if (c.last < low) continue;
            // The area starts above low, and so do all later ones, so low lies in a gap.
            if (c.first > low) break;
            if (c.last >= d.last) {
                held = true;
                break;
            }
            // The area ends before the data does, so this neither overflows nor moves low beyond
            // d.last.
            low = c.last + 1;
        }
        if (held) continue;
        // The highest one. An area holding it starts above low (low is held by none), so
        // stepping below that area never passes low.
        std::uint64_t high = d.last;
        for (auto c = cover.rbegin(); c != cover.rend(); ++c) {
            if (c->first > high) continue;
            // The areas above high have been skipped and this one ends below it, so no area holds
            // high.
            if (c->last < high) break;
            high = c->first - 1;
        }
        if (!outside) {
            outside = AddressSpan{low, high};
        } else {
            outside->first = std::min(outside->first, low);
            outside->last = std::max(outside->last, high);
        }
    }
    return outside;
}

std::vector<AddressSpan> SpansOf(const ObjectData& data, std::uint64_t shift) {
    std::vector<AddressSpan> spans;
    for (const Segment& s : data.segments) {
        // An empty segment has no last address; the subtraction below would put it before the
        // first.
        if (s.length == 0) continue;
        // Computed in 64 bits, so a shifted segment may lie beyond the 32-bit address space
        // without wrapping.
        const std::uint64_t first = shift + s.address;
        spans.push_back(AddressSpan{first, first + s.length - 1});
    }
    return Merged(std::move(spans));
}

std::string AreasText(const Fit& fit) {
    std::string text = (fit.chip.empty() ? std::string("the chip") : fit.chip) + " holds ";
    if (fit.areas.empty()) return text + "no memory";
    for (std::size_t i = 0; i < fit.areas.size(); ++i) {
        const ChipArea& a = fit.areas[i];
        if (i > 0) text += " and ";
        text += parts::HexAddress(a.span.first) + "-" + parts::HexAddress(a.span.last) + " (" +
                a.name + ")";
    }
    return text;
}

Status CheckFit(const std::string& path, std::span<const AddressSpan> data, const Fit& fit) {
    Status st;
    // With no data the check succeeds; with data but no areas, everything counts as outside and
    // the message ends in "holds no memory".
    const std::optional<AddressSpan> outside = OutsideAreas(data, fit.areas);
    if (!outside) return st;
    const std::string where = outside->first == outside->last
                                  ? "at " + parts::HexAddress(outside->first)
                                  : "from " + parts::HexAddress(outside->first) + " to " +
                                        parts::HexAddress(outside->last);
    st.error = FileError(path, "data outside the chip", where + "; " + AreasText(fit));
    return st;
}

LoadResult ReadIntelHexFile(const std::string& path, Window window) {
    std::string text;
    LoadResult r;
    // The diagnostic is written directly into the result, so a read failure returns with empty
    // data and the error already set.
    if (!parts::ReadWholeFile(path, text, r.error)) return r;
    return ParseIntelHex(text, path, window);
}

LoadResult ReadSRecordFile(const std::string& path, Window window) {
    std::string text;
    LoadResult r;
    if (!parts::ReadWholeFile(path, text, r.error)) return r;
    return ParseSRecord(text, path, window);
}

LoadResult ParseBinary(std::span<const std::uint8_t> bytes, std::string_view fileName,
                       std::size_t capacity) {
    LoadResult r;
    if (bytes.empty()) {
        r.error = FileError(std::string(fileName), "no data");
        return r;
    }
    // Checked before Add() copies anything, so an oversized file costs no second buffer.
    if (bytes.size() > capacity) {
        r.error = FileError(
            std::string(fileName), "file larger than the image",
            std::to_string(bytes.size()) + " bytes, room for " + std::to_string(capacity));
        return r;
    }
    r.data.Add(0, bytes);
    return r;
}

LoadResult ReadBinaryFile(const std::string& path, std::size_t capacity) {
    std::string text;
    LoadResult r;
    if (!parts::ReadWholeFile(path, text, r.error)) return r;
    // The span only views text; Add() copies the bytes into the result, so nothing refers to the
    // string after the return.
    return ParseBinary(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                       path, capacity);
}

Status WriteFileReplacing(const std::string& path, std::string_view content) {
    Status st;
    // Replaced whole in the folder of the file a link leads to; a device or FIFO is written
    // directly, never replaced.
    if (const std::error_code ec = sys::WriteWholeFile(path, content)) {
        // A folder as the target gets its own wording, while the system's message follows as the
        // detail in both cases.
        const bool folder = ec == std::errc::is_a_directory;
        st.error =
            FileError(path, folder ? "cannot replace the file" : "cannot write", ec.message());
    }
    return st;
}

Status CheckRange(const std::string& path, std::size_t imageSize, std::uint64_t first,
                  std::uint64_t last) {
    Status st;
    // The empty range is tested first. After that first is at most last, so comparing last alone
    // with the image size covers both ends.
    if (last < first) {
        st.error = FileError(
            path, "nothing to save",
            "range " + parts::HexAddress(first) + "-" + parts::HexAddress(last) + " is empty");
    } else if (last >= imageSize) {
        st.error = FileError(path, "range outside the image",
                             parts::HexAddress(first) + "-" + parts::HexAddress(last) +
                                 ", image ends at " + parts::HexAddress(imageSize - 1));
    }
    return st;
}

std::uint16_t ByteSum16(std::span<const std::uint8_t> image, std::uint32_t first,
                        std::uint32_t last) {
    if (image.empty() || last < first || first >= image.size()) return 0;
    // The 1 is added after widening, so where size_t has 64 bits a last of 0xFFFFFFFF does not
    // wrap to 0. The cut at the image size then bounds the loop.
    const std::size_t end = std::min<std::size_t>(std::size_t{last} + 1, image.size());
    std::uint32_t sum = 0;
    for (std::size_t i = first; i < end; ++i) sum += image[i];
    // Only the low 16 bits are kept. Should the 32-bit sum wrap, they stay right, since 2^32 is a
    // multiple of 2^16.
    return static_cast<std::uint16_t>(sum);
}

// Keeps a running sum s1 and a sum of its successive values s2, which makes the result depend on
// byte order. Bytes 01 02 give s1 = 3 and s2 = 1 + 3 = 4, so 0x0403; bytes 02 01 give 0x0503.
std::uint16_t Fletcher16(std::span<const std::uint8_t> image, std::uint32_t first,
                         std::uint32_t last) {
    if (image.empty() || last < first || first >= image.size()) return 0;
    const std::size_t end = std::min<std::size_t>(std::size_t{last} + 1, image.size());
    std::uint32_t s1 = 0;
    std::uint32_t s2 = 0;
    std::size_t i = first;
    while (i < end) {
        // s2 stays below 2^32 for 5802 bytes of 0xFF before it must be reduced.
        const std::size_t block = std::min<std::size_t>(end - i, 5802);
        for (std::size_t k = 0; k < block; ++k) {
            s1 += image[i + k];
            s2 += s1;
        }
        // The block limit counts on both sums starting at 254 or less. The worst block then
        // reaches 254 + 5802 * 254 + 255 * 5802 * 5803 / 2 = 4294272227, just under 2^32; one more
        // byte could overflow. Reducing late changes nothing, because only additions happen in
        // between.
        s1 %= 255;
        s2 %= 255;
        i += block;
    }
    return static_cast<std::uint16_t>((s2 << 8) | s1);
}

namespace parts {

// Shows the low 8 bits only; higher bits of v are dropped.
std::string Hex2(unsigned v) {
    char b[5] = {'0', 'x', kUpperDigits[(v >> 4) & 15], kUpperDigits[v & 15], 0};
    return b;
}

std::string HexAddress(std::uint64_t v) {
    // The longest result is 0x with 16 digits and the terminator, 19 characters. Four digits are a
    // minimum, not a limit: 0x3F gives 0x003F and 0x12345 stays 0x12345.
    char b[24];
    std::snprintf(b, sizeof b, "0x%04llX", static_cast<unsigned long long>(v));
    return b;
}

LoadResult Fail(std::string_view file, std::size_t line, std::string reason, std::string detail) {
    LoadResult r;
    r.error = Diagnostic{std::string(file), line, std::move(reason), std::move(detail)};
    return r;
}

LoadResult OutsideWindow(std::string_view file, std::size_t line, std::uint64_t address,
                         std::uint64_t n, Window window) {
    // Both ends are inclusive, so n must be at least 1. For the default window, 16 bytes at
    // 0x3FFFF8 read "0x3FFFF8-0x400007 runs past 0x3FFFFF".
    const std::uint64_t top = address + n - 1;
    const std::uint64_t end = std::uint64_t{window.base} + window.size - 1;
    std::string detail = HexAddress(address) + "-" + HexAddress(top);
    // Data that starts below the window is reported as such even if it also runs past the end.
    if (address < window.base)
        detail += " is below " + HexAddress(window.base);
    else
        detail += " runs past " + HexAddress(end);
    return Fail(file, line, "data outside the image", detail);
}

bool ReadWholeFile(const std::string& path, std::string& text, std::optional<Diagnostic>& error) {
    errno = 0;
    FilePtr f(sys::OpenFile(path, "rb"));
    if (!f) {
        // Saved at once, because the folder test below may itself change errno.
        const int openError = errno;
        std::error_code ec;
        // POSIX opens a folder and refuses the read; Windows refuses the open. Both tell it
        // as the refused read.
        if (std::filesystem::is_directory(sys::PathFromUtf8(path), ec))
            error = FileError(path, "cannot read", std::strerror(EISDIR));
        else
            error = FileError(path, "cannot open", std::strerror(openError));
        return false;
    }
    std::error_code ec;
    // The size is only a hint. When it cannot be had, as for a pipe, ec is set and the chunk loop
    // reads everything.
    const auto hint = std::filesystem::file_size(sys::PathFromUtf8(path), ec);
    // Refuses a huge file before any memory is reserved for it.
    if (!ec && hint > kMaxFileSize) {
        error = FileError(path, "file too large", std::to_string(hint) + " bytes");
        return false;
    }
    text.clear();
    if (!ec && hint > 0) {
        // One read straight into the string for a regular file; the loop below picks up
        // anything beyond the size seen (a file still growing) and non-regular files.
        text.resize(static_cast<std::size_t>(hint));
        // The inner resize made room and the outer one cuts to what was really read, so a file
        // that shrank leaves no zero bytes at the end.
        text.resize(std::fread(text.data(), 1, text.size(), f.get()));
    }
    char chunk[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, f.get());
        text.append(chunk, got);
        // Repeated for each chunk, since the earlier check cannot see a file that grows or reports
        // no size.
        if (text.size() > kMaxFileSize) {
            error = FileError(path, "file too large",
                              "over " + std::to_string(kMaxFileSize) + " bytes");
            return false;
        }
        if (got < sizeof chunk) break;
    }
    // A short read ends the loop both at the end of the file and on an error; only ferror tells
    // them apart. On failure text may hold part of the file, so callers must not use it.
    if (std::ferror(f.get())) {
        error = FileError(path, "cannot read", std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace parts
}  // namespace kx::obj
