/*
 * Loads go through memory first: a reader from the object-file library parses the whole file into
 * a result, and a shared last step checks it, copies it to the caller's image and sets the out
 * values. Because that copy is the only write to the destination, an error found earlier leaves
 * the image untouched. Saves run the other way: the index range is checked, the bytes are taken
 * from the image, as formatted text for the two hex forms, and the file is written last. The
 * checksum calls pass straight through to the library.
 */
#include "image/ObjectFileRoutines.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace kx {

namespace {

obj::Window WindowOf(std::uint32_t base, std::span<std::uint8_t> destination, const obj::Fit* fit) {
    // With a fit every address is read, so that data beyond the image is told as data
    // outside the chip, with the chip's areas.
    if (fit != nullptr) return obj::Window{0, std::numeric_limits<std::uint32_t>::max()};
    // The size is cut before the cast, since a span of 0x100000000 bytes would otherwise turn into
    // a window of size 0.
    const std::size_t limit = std::numeric_limits<std::uint32_t>::max();
    return obj::Window{base, static_cast<std::uint32_t>(std::min(destination.size(), limit))};
}

// Common tail of the three loaders. The order matters: read error, then fit, then commit, then out
// values, so that first, last and fit->placed change only once the bytes are in the destination.
obj::Status Finish(const std::string& path, obj::LoadResult r, std::uint32_t base,
                   std::span<std::uint8_t> destination, std::uint32_t& first, std::uint32_t& last,
                   obj::Fit* fit, std::uint64_t shift) {
    obj::Status st;
    if (!r) {
        st.error = std::move(r.error);
        return st;
    }
    std::vector<obj::AddressSpan> spans;
    if (fit != nullptr) {
        // The shift applies to the spans alone; r.data keeps its own addresses for Commit. A
        // binary file with origin 0x8000 is thus checked from 0x8000 on but stored from
        // destination[0].
        spans = obj::SpansOf(r.data, shift);
        st = obj::CheckFit(path, spans, *fit);
        if (!st) return st;
    }
    // Without a fit the reader has kept every address inside the window; with one, areas that
    // leave the destination would be the caller's mistake, and still load nothing.
    if (!obj::Commit(r.data, base, destination)) {
        st.error = obj::Diagnostic{path, 0, "data outside the image", {}};
        return st;
    }
    first = r.data.first;
    last = r.data.last;
    if (fit != nullptr) fit->placed = std::move(spans);
    return st;
}

// One segment at address start holding image[offset .. offset + end - start].
obj::Status RangeData(const std::string& path, std::span<const std::uint8_t> image,
                      std::uint32_t offset, std::uint32_t start, std::uint32_t end,
                      obj::ObjectData& data) {
    // Must return before the subtraction below: start 0x10 with end 0x0F would wrap to 0xFFFFFFFF.
    if (end < start) return obj::CheckRange(path, image.size(), start, end);
    // The last index is formed in 64 bits so that a large offset cannot wrap into range. Offset
    // 0x100 with start 0x8000 and end 0x80FF checks image indexes 0x100 to 0x1FF.
    obj::Status st =
        obj::CheckRange(path, image.size(), offset, std::uint64_t{offset} + (end - start));
    if (!st) return st;
    data.Add(start, image.subspan(offset, std::size_t{end} - start + 1));
    return st;
}

}  // namespace

void InitialDataBuffer(std::span<std::uint8_t> image, std::uint32_t lastIndex, std::uint8_t fill) {
    if (image.empty()) return;
    // Widened before the + 1, because 0xFFFFFFFF + 1 in 32 bits would be 0 and fill nothing.
    const std::size_t n = std::min<std::size_t>(std::size_t{lastIndex} + 1, image.size());
    std::fill_n(image.begin(), n, fill);
}

obj::Status DoOpenFile_BIN_Routine(const std::string& path, std::span<std::uint8_t> destination,
                                   std::uint32_t& lastIndex, obj::Fit* fit) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    // With a fit, a file too large for the destination is told by the chip's areas too (the
    // reader still refuses a file too large to be any object file).
    const std::size_t capacity =
        fit != nullptr ? std::numeric_limits<std::size_t>::max() : destination.size();
    // A raw file has no addresses of its own, so base is 0 and the last address is also the last
    // index; first is not passed on.
    obj::Status st = Finish(path, obj::ReadBinaryFile(path, capacity), 0, destination, first, last,
                            fit, fit != nullptr ? fit->origin : 0);
    if (st) lastIndex = last;
    return st;
}

obj::Status DoOpenFile_HEX32_Routine(const std::string& path, std::uint32_t base,
                                     std::span<std::uint8_t> destination, std::uint32_t& first,
                                     std::uint32_t& last, obj::Fit* fit) {
    // The window and Finish must get the same base, since one limits the addresses read and the
    // other turns them into indexes. Shift is 0 because the records already carry addresses.
    return Finish(path, obj::ReadIntelHexFile(path, WindowOf(base, destination, fit)), base,
                  destination, first, last, fit, 0);
}

obj::Status DoOpenFile_SXx_Routine(const std::string& path, std::uint32_t base,
                                   std::span<std::uint8_t> destination, std::uint32_t& first,
                                   std::uint32_t& last, obj::Fit* fit) {
    return Finish(path, obj::ReadSRecordFile(path, WindowOf(base, destination, fit)), base,
                  destination, first, last, fit, 0);
}

obj::Status DoSaveToBinaryFile(const std::string& path, std::span<const std::uint8_t> image,
                               std::uint32_t firstIndex, std::uint32_t lastIndex) {
    obj::Status st = obj::CheckRange(path, image.size(), firstIndex, lastIndex);
    if (!st) return st;
    // Both ends are inclusive, hence the + 1: indexes 0 to 0x7FFF give 0x8000 bytes. The check
    // above has to come first, as subspan does not test its arguments.
    const auto bytes = image.subspan(firstIndex, std::size_t{lastIndex} - firstIndex + 1);
    return obj::WriteFileReplacing(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

obj::Status SavInOffstBinaryToHexFileRT(const std::string& path,
                                        std::span<const std::uint8_t> image, std::uint32_t offset,
                                        std::uint32_t start, std::uint32_t end) {
    obj::ObjectData data;
    // The segment is labelled with start, not with offset, so the records show chip addresses
    // wherever the bytes lie in the image.
    obj::Status st = RangeData(path, image, offset, start, end, data);
    if (!st) return st;
    return obj::WriteFileReplacing(path, obj::FormatIntelHex(data));
}

obj::Status SaveInOffstBinaryToMotFileRT(const std::string& path,
                                         std::span<const std::uint8_t> image, std::uint32_t offset,
                                         std::uint32_t start, std::uint32_t end) {
    obj::ObjectData data;
    obj::Status st = RangeData(path, image, offset, start, end, data);
    if (!st) return st;
    return obj::WriteFileReplacing(path, obj::FormatSRecord(data));
}

std::uint16_t GetBinaryCheckSum(std::span<const std::uint8_t> image, std::uint32_t first,
                                std::uint32_t last) {
    return obj::ByteSum16(image, first, last);
}

std::uint16_t GetBelmarCheckSum(std::span<const std::uint8_t> image, std::uint32_t first,
                                std::uint32_t last) {
    return obj::Fletcher16(image, first, last);
}

}  // namespace kx
