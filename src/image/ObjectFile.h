// The object-file library: readers and writers for raw binary, Intel HEX and Motorola
// S-record files, and the two image checksums.
//
// Readers parse a whole file into an ObjectData (the data as address segments) and return
// it together with at most one Diagnostic. They never touch the caller's image: the caller
// commits a good result with Commit(), so a malformed file leaves nothing behind. Readers
// never print and never exit. Writers build the whole text in memory, write it to a
// temporary file beside the target and rename it over the target, so a failed save never
// destroys the old file. docs/object-files.md lists the rules and the messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx::obj {

// The target image is 4 MiB; no load may place data beyond it.
inline constexpr std::uint32_t kImageSize = 0x400000;

// One problem with a file. line is 1-based; 0 means the file as a whole.
struct Diagnostic {
    std::string file;  // the path as the caller gave it
    std::size_t line = 0;
    std::string reason;  // "checksum mismatch"
    std::string detail;  // "0x3C, computed 0x3D"; may be empty

    // "checksum mismatch at line 12 of app.hex: 0x3C, computed 0x3D", or for the whole
    // file "app.hex: no data".
    std::string Message() const;
};

// Success, or the first problem found.
struct Status {
    std::optional<Diagnostic> error;
    bool ok() const { return !error.has_value(); }
    explicit operator bool() const { return ok(); }
    std::string Message() const { return error ? error->Message() : std::string(); }
};

// A run of bytes at consecutive addresses; offset indexes ObjectData::bytes.
struct Segment {
    std::uint32_t address = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// What a file holds. Segments are in file order; where two overlap the later one wins.
struct ObjectData {
    std::vector<Segment> segments;
    std::vector<std::uint8_t> bytes;
    std::uint32_t first = 0;  // lowest address carrying data (valid when !segments.empty())
    std::uint32_t last = 0;   // highest address carrying data
    std::optional<std::uint32_t> startAddress;  // from Intel 03/05 or S7/S8/S9, as written

    bool empty() const { return segments.empty(); }
    std::span<const std::uint8_t> Data(const Segment& s) const {
        return std::span<const std::uint8_t>(bytes).subspan(s.offset, s.length);
    }
    // Appends a segment (merging it with the last one when it continues it) and widens
    // first/last. For building data to write.
    void Add(std::uint32_t address, std::span<const std::uint8_t> data);
};

struct LoadResult {
    ObjectData data;
    std::optional<Diagnostic> error;
    bool ok() const { return !error.has_value(); }
    explicit operator bool() const { return ok(); }
    std::string Message() const { return error ? error->Message() : std::string(); }
};

// The addresses a load accepts: base through base + size - 1. The byte for address A goes
// to destination[A - base].
struct Window {
    std::uint32_t base = 0;
    std::uint32_t size = kImageSize;
};

// ---- readers ----
// fileName only labels the diagnostics.
LoadResult ParseIntelHex(std::string_view text, std::string_view fileName, Window window = {});
LoadResult ParseSRecord(std::string_view text, std::string_view fileName, Window window = {});
LoadResult ReadIntelHexFile(const std::string& path, Window window = {});
LoadResult ReadSRecordFile(const std::string& path, Window window = {});
// A raw binary file held in memory, as one segment at address 0; no bytes, or more than
// capacity, is an error.
LoadResult ParseBinary(std::span<const std::uint8_t> bytes, std::string_view fileName,
                       std::size_t capacity);
// The file as one segment at address 0; an empty file or one larger than capacity is an
// error.
LoadResult ReadBinaryFile(const std::string& path, std::size_t capacity);

// Copies every segment to destination[address - base], in file order. False (and nothing
// copied) when any segment falls outside the destination.
bool Commit(const ObjectData& data, std::uint32_t base, std::span<std::uint8_t> destination);

// ---- fitting the chip ----
// An inclusive address range; 64-bit, so a binary placed near the top of the 32-bit address
// space can say where it ends.
struct AddressSpan {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// One memory area of a chip ("flash", "EEP data") in the file's addresses.
struct ChipArea {
    std::string name;
    AddressSpan span;
};

// The chip a file is loaded for. Data outside every area refuses the whole file: a chip
// given data it cannot hold would be programmed with part of the file and pass its verify.
struct Fit {
    std::string chip;  // the chip's name, for the message
    std::vector<ChipArea> areas;
    // Where a raw binary's first byte goes; the text formats carry their own addresses.
    std::uint64_t origin = 0;
    // After a good load: the address ranges the file put data at, merged and in order.
    std::vector<AddressSpan> placed;
};

// The lowest and the highest address of the data that lies outside every area; nothing when
// all of it lies inside.
std::optional<AddressSpan> OutsideAreas(std::span<const AddressSpan> data,
                                        std::span<const ChipArea> areas);
// The data's segments as address ranges, each moved up by shift, merged and in order.
std::vector<AddressSpan> SpansOf(const ObjectData& data, std::uint64_t shift = 0);
// "FU6812L holds 0x0000-0x3FFF (flash)", with " and ..." for further areas.
std::string AreasText(const Fit& fit);
// Success, or the "data outside the chip" failure of the file at path: the first and the last
// address outside, and the chip's areas ("app.bin: data outside the chip: from 0x4000 to
// 0xFFFF; FU6812L holds 0x0000-0x3FFF (flash)").
Status CheckFit(const std::string& path, std::span<const AddressSpan> data, const Fit& fit);

// ---- writers ----
struct TextFormat {
    int bytesPerRecord = 16;  // 1 ... 255 (S-records: up to 250 with S3 addresses)
    // S-records: the least number of address bytes (2 = S1, 3 = S2, 4 = S3); the shortest
    // form that holds the highest address is used when that is longer. Intel HEX ignores it.
    int addressBytes = 2;
    std::string_view sRecordHeader = "Korvex200QTS";  // S0 text
};

// Intel HEX: a type 04 record before the first data record and wherever the upper 16 address
// bits change, data records that never cross a 64 KiB boundary, the end record.
std::string FormatIntelHex(const ObjectData& data, const TextFormat& format = {});
// S-records: S0 header, S1/S2/S3 data, S5 (or S6 above 65535 records) count, S9/S8/S7 end.
std::string FormatSRecord(const ObjectData& data, const TextFormat& format = {});

// Writes content as the whole of path (sys::WriteWholeFile): a regular file through a
// temporary file in its own folder and a rename, a device or FIFO directly.
Status WriteFileReplacing(const std::string& path, std::string_view content);

// The inclusive image range [first, last], checked against the image; sets error on a range
// that is empty or leaves the image.
Status CheckRange(const std::string& path, std::size_t imageSize, std::uint64_t first,
                  std::uint64_t last);

// ---- checksums of image[first..last], inclusive; an empty range (last < first) gives the
// initial value, and a range running past the image is cut at its end ----
// The 16-bit sum of the bytes.
std::uint16_t ByteSum16(std::span<const std::uint8_t> image, std::uint32_t first,
                        std::uint32_t last);
// Fletcher-16 (both sums modulo 255, low byte the plain sum, high byte the sum of sums).
std::uint16_t Fletcher16(std::span<const std::uint8_t> image, std::uint32_t first,
                         std::uint32_t last);

}  // namespace kx::obj
