// Intel HEX reader and writer.
//
// Records: ":" count(1) address(2) type(1) data(count) checksum(1), all as hex digit pairs;
// the checksum makes the sum of all record bytes 0 modulo 256. Types: 00 data, 01 end,
// 02 extended segment address (base = value * 16; the 16-bit offset wraps inside the
// segment), 03 start segment address, 04 extended linear address (bits 16-31; addresses run
// on linearly across 64 KiB), 05 start linear address.
#include <algorithm>

#include "image/ObjectFile.h"
#include "image/ObjectFileParts.h"

namespace kx::obj {

namespace {

using namespace parts;

// Gives every record type with a fixed length the same wording. substr(2) drops the 0x, so a type
// 02 record holding 3 bytes reads "bad byte count for type 02 record: 0x03, expected 0x02".
std::optional<LoadResult> BadCount(const RecordLine& line, unsigned type, unsigned count,
                                   unsigned expected) {
    return line.Failure("bad byte count for type " + Hex2(type).substr(2) + " record",
                        Hex2(count) + ", expected " + Hex2(expected));
}

// Appends one record: ':' count address type data checksum, LF.
void PutRecord(std::string& out, unsigned type, unsigned address, const std::uint8_t* data,
               unsigned n) {
    // Sized for the largest record, 255 data bytes: the colon, 2 * (255 + 5) digits and the LF
    // fill all 522 characters. A larger n would write past the end, so callers must keep n within
    // one byte.
    char line[1 + 2 * 260 + 1];
    char* p = line;
    unsigned sum = n + (address >> 8) + (address & 0xFF) + type;
    auto put = [&p](unsigned b) {
        *p++ = kUpperDigits[(b >> 4) & 15];
        *p++ = kUpperDigits[b & 15];
    };
    *p++ = ':';
    put(n);
    put((address >> 8) & 0xFF);
    put(address & 0xFF);
    put(type);
    for (unsigned i = 0; i < n; ++i) {
        put(data[i]);
        sum += data[i];
    }
    // The outer mask matters when the sum is already a multiple of 256: 0x100 - 0 must come out as
    // 00. For a type 04 record with upper bits 0 the sum is 2 + 4 = 6, so the checksum is FA.
    put((0x100 - (sum & 0xFF)) & 0xFF);
    *p++ = '\n';
    out.append(line, static_cast<std::size_t>(p - line));
}

}  // namespace

// ReadRecordLines splits the text and calls the lambda once for each non-blank line. The variables
// declared before the lambda are captured by reference and carry the addressing state from one
// record to the next.
LoadResult ParseIntelHex(std::string_view text, std::string_view file, Window window) {
    std::uint32_t upper = 0;        // type 04: address bits 16-31
    std::uint32_t segmentBase = 0;  // type 02: value * 16
    bool segmentMode = false;       // the last extended address record was type 02
    // Takes the payload of every record that is not type 00. The count is a single byte, so at
    // most 255 bytes arrive here, whatever the record type claims.
    std::uint8_t small[256];
    auto record = [&](const RecordLine& line, Staging& st,
                      bool& endRecord) -> std::optional<LoadResult> {
        const std::size_t n = line.number;
        const char* d = line.begin + 1;
        const auto digits = static_cast<std::size_t>(line.end - d);
        // Ten digits are the five bytes of a record without data: count, two address bytes, type
        // and checksum. This check must come first, since the header decoding below reads eight
        // digits without looking at the line's end.
        if (digits < 10)
            return line.Structural(
                d, "record too short",
                std::to_string(digits) + " hex digits, a record has at least 10");
        if (digits & 1)
            return line.Structural(d, "odd number of hex digits", std::to_string(digits));
        unsigned bad = 0;
        const unsigned count = DecodeByte(d, bad);
        const unsigned offset = (DecodeByte(d + 2, bad) << 8) | DecodeByte(d + 4, bad);
        const unsigned type = DecodeByte(d + 6, bad);
        // The header digits are tested before count is used, because a bad digit would yield a
        // meaningless count and a misleading length error.
        if (bad & kBadDigit) return line.BadDigit(FirstBadDigit(d, line.end));
        const std::size_t want = 2 * (std::size_t{count} + 5);
        if (digits != want)
            return line.Structural(d,
                                   digits < want ? "record shorter than its byte count"
                                                 : "record longer than its byte count",
                                   "byte count " + Hex2(count) + " needs " + std::to_string(want) +
                                       " hex digits, the record has " + std::to_string(digits));
        // Data bytes go straight into the free part of the staging buffer. They do not count as
        // loaded until Take() is called, so the checksum and the address can still refuse them.
        // Other types must not write there.
        std::uint8_t* out = type == 0 ? st.Room() : small;
        unsigned sum = count + (offset >> 8) + (offset & 0xFF) + type;
        sum += DecodeBytes(d + 8, count, out, bad);
        const unsigned check = DecodeByte(d + 8 + 2 * count, bad);
        // Covers the data and checksum digits, so a mistyped digit is reported with its column and
        // not as a checksum mismatch.
        if (bad & kBadDigit) return line.BadDigit(FirstBadDigit(d, line.end));
        if (((sum + check) & 0xFF) != 0)
            return line.Failure("checksum mismatch",
                                Hex2(check) + ", computed " + Hex2((0x100 - (sum & 0xFF)) & 0xFF));
        switch (type) {
            case 0x00:
                // An empty data record is accepted at any address; leaving here keeps it out of
                // the window check.
                if (count == 0) break;
                if (!segmentMode) {
                    // Linear mode: a record at offset 0xFFF8 with 16 bytes simply continues into
                    // the next 64 KiB.
                    const std::uint64_t a = (std::uint64_t{upper} << 16) + offset;
                    if (!st.Fits(a, count)) return OutsideWindow(line.file, n, a, count, window);
                    st.Take(static_cast<std::uint32_t>(a), count);
                } else {
                    // The offset wraps at 64 KiB inside the segment.
                    const unsigned head = std::min(count, 0x10000u - offset);
                    // With segment base 0x10000, offset 0xFFFE and 4 bytes, head is 2: two bytes
                    // land at 0x1FFFE and the other two at 0x10000.
                    const std::uint64_t a = std::uint64_t{segmentBase} + offset;
                    if (!st.Fits(a, head)) return OutsideWindow(line.file, n, a, head, window);
                    if (head < count && !st.Fits(segmentBase, count - head))
                        return OutsideWindow(line.file, n, segmentBase, count - head, window);
                    // The decoded bytes lie in the buffer in record order and Take() consumes from
                    // its front, so the head must be taken before the wrapped rest.
                    st.Take(static_cast<std::uint32_t>(a), head);
                    if (head < count) st.Take(segmentBase, count - head);
                }
                break;
            case 0x01:
                if (count != 0) return BadCount(line, type, count, 0);
                endRecord = true;
                break;
            case 0x02:
                if (count != 2) return BadCount(line, type, count, 2);
                // The value is big-endian and counts 16-byte units: 0x1234 gives base 0x12340.
                segmentBase = ((std::uint32_t{out[0]} << 8) | out[1]) << 4;
                segmentMode = true;
                break;
            case 0x04:
                if (count != 2) return BadCount(line, type, count, 2);
                upper = (std::uint32_t{out[0]} << 8) | out[1];
                segmentMode = false;
                break;
            case 0x03:
            case 0x05:
                if (count != 4) return BadCount(line, type, count, 4);
                // Both start forms are kept as the same raw 32-bit number, and a later start
                // record replaces an earlier one.
                st.SetStart((std::uint32_t{out[0]} << 24) | (std::uint32_t{out[1]} << 16) |
                            (std::uint32_t{out[2]} << 8) | out[3]);
                break;
            default:
                return line.Failure("unknown record type", Hex2(type));
        }
        return std::nullopt;
    };
    return ReadRecordLines(text, file, window, ':', "no type 01 record", record);
}

std::string FormatIntelHex(const ObjectData& data, const TextFormat& format) {
    // The count field holds one byte, hence 255; the lower bound keeps the divisions by per below
    // from dividing by zero.
    const unsigned per = static_cast<unsigned>(std::clamp(format.bytesPerRecord, 1, 255));
    std::string out;
    const std::size_t records = data.bytes.size() / per + 2 * data.segments.size() + 1;
    out.reserve(data.bytes.size() * 2 + records * 12 + 32);
    // Forces a type 04 record before the first data record even when its upper bits are 0.
    // Afterwards the value carries over between segments, so a new segment in the same 64 KiB adds
    // none.
    bool haveUpper = false;
    std::uint32_t upper = 0;
    for (const Segment& s : data.segments) {
        std::uint32_t address = s.address;
        const std::uint8_t* p = data.bytes.data() + s.offset;
        std::uint64_t left = s.length;
        while (left > 0) {
            if (!haveUpper || (address >> 16) != upper) {
                upper = address >> 16;
                haveUpper = true;
                const std::uint8_t v[2] = {static_cast<std::uint8_t>(upper >> 8),
                                           static_cast<std::uint8_t>(upper)};
                PutRecord(out, 0x04, 0, v, 2);
            }
            // With 16 bytes per record, a segment at 0x1005 starts with 11 bytes, and the next
            // record begins at 0x1010. The 64 KiB limit matters for lengths that do not divide
            // 0x10000: with 255 per record, a record at 0xFFFF is cut to 1 byte.
            const unsigned low = address & 0xFFFF;
            // Records keep to multiples of their length and never cross 64 KiB.
            const auto n = static_cast<unsigned>(
                std::min<std::uint64_t>({left, per - low % per, 0x10000u - low}));
            PutRecord(out, 0x00, low, p, n);
            p += n;
            left -= n;
            address += n;
        }
    }
    out += ":00000001FF\n";
    return out;
}

}  // namespace kx::obj
