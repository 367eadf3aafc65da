// Motorola S-record reader and writer.
//
// Records: "S" type count address data checksum, hex digit pairs after the type digit; count
// is the number of bytes after it (address, data, checksum); the checksum is the ones'
// complement of the low byte of the sum of count, address and data. Address bytes by type:
// S0 header 2, S1/S2/S3 data 2/3/4, S5/S6 data record count 2/3, S7/S8/S9 start address
// 4/3/2. S4 is reserved. The start record is optional: many tools, SRecord's srec_cat among
// them, end a file without one.
#include <algorithm>

#include "image/ObjectFile.h"
#include "image/ObjectFileParts.h"

namespace kx::obj {

namespace {

using namespace parts;

// Address bytes of a record type, 0 for a type that does not exist.
constexpr unsigned AddressBytes(char type) {
    switch (type) {
        case '0':
        case '1':
        case '5':
        case '9':
            return 2;
        case '2':
        case '6':
        case '8':
            return 3;
        case '3':
        case '7':
            return 4;
        // S4 and characters that are not digits end here; the parser takes the 0 as an unknown
        // type.
        default:
            return 0;
    }
}

// The smallest width is 2 because no record has a shorter address: 0xFFFF gives 2, 0x10000 gives
// 3, 0x1000000 gives 4.
unsigned BytesFor(std::uint32_t v) { return v <= 0xFFFF ? 2 : v <= 0xFFFFFF ? 3 : 4; }

// Appends one complete line to out. The caller must keep addressBytes + n + 1 at 255 or less, as
// the count is a single byte; data may be null when n is 0.
void PutRecord(std::string& out, char type, unsigned addressBytes, std::uint32_t address,
               const std::uint8_t* data, unsigned n) {
    // Room for "S" and the type, the count byte with up to 255 bytes after it as digit pairs, and
    // the newline.
    char line[2 + 2 * 256 + 1];
    char* p = line;
    const unsigned count = addressBytes + n + 1;
    unsigned sum = count;
    auto put = [&p](unsigned b) {
        *p++ = kUpperDigits[(b >> 4) & 15];
        *p++ = kUpperDigits[b & 15];
    };
    *p++ = 'S';
    *p++ = type;
    put(count);
    // High byte first. Testing before the decrement lets the unsigned index reach 0 without
    // wrapping.
    for (unsigned i = addressBytes; i-- > 0;) {
        const unsigned b = (address >> (8 * i)) & 0xFF;
        put(b);
        sum += b;
    }
    for (unsigned i = 0; i < n; ++i) {
        put(data[i]);
        sum += data[i];
    }
    // An S9 record for address 0 has count 3 and sum 3, so the checksum is 0xFC and the line reads
    // S9030000FC.
    put(~sum & 0xFF);
    *p++ = '\n';
    out.append(line, static_cast<std::size_t>(p - line));
}

}  // namespace

// The lambda handles one record: an empty optional accepts it, a LoadResult refuses it with the
// reason. Lengths are settled before any byte after the count is decoded, so the decoding cannot
// run past the line.
LoadResult ParseSRecord(std::string_view text, std::string_view file, Window window) {
    std::uint32_t dataRecords = 0;
    // Scratch space for bytes of records that are not data. They must be decoded for the checksum
    // but are then dropped; a count of 255 leaves at most 252 of them.
    std::uint8_t small[256];
    auto record = [&](const RecordLine& line, Staging& st,
                      bool& endRecord) -> std::optional<LoadResult> {
        const char* b = line.begin;
        if (line.end - b < 2) return line.Failure("record too short", "no record type");
        const char type = b[1];
        const unsigned addressBytes = AddressBytes(type);
        if (addressBytes == 0) {
            const auto c = static_cast<unsigned char>(type);
            return line.Failure("unknown record type",
                                (c >= 0x21 && c < 0x7F) ? std::string("S") + type : Hex2(c));
        }
        const char* d = b + 2;
        const auto digits = static_cast<std::size_t>(line.end - d);
        // The count byte, the address and the checksum, two digits each: 8 digits for S1, 12 for
        // S3.
        const std::size_t least = 2 * (addressBytes + 2);
        if (digits < least)
            return line.Structural(d, "record too short",
                                   std::to_string(digits) + " hex digits after S" + type +
                                       ", it needs at least " + std::to_string(least));
        if (digits & 1)
            return line.Structural(d, "odd number of hex digits", std::to_string(digits));
        // Collects the bad-digit flag over all decodes of the record. It is tested here for the
        // count, which the length check relies on, and once more after the rest.
        unsigned bad = 0;
        const unsigned count = DecodeByte(d, bad);
        if (bad & kBadDigit) return line.BadDigit(FirstBadDigit(d, line.end));
        // The count leaves itself out, so one byte is added: count 3 needs 8 digits.
        const std::size_t want = 2 * (std::size_t{count} + 1);
        if (digits != want)
            return line.Structural(d,
                                   digits < want ? "record shorter than its byte count"
                                                 : "record longer than its byte count",
                                   "byte count " + Hex2(count) + " needs " + std::to_string(want) +
                                       " hex digits, the record has " + std::to_string(digits));
        // count >= addressBytes + 1 holds here: digits >= least and digits == want.
        unsigned sum = count;
        std::uint32_t address = 0;
        for (unsigned i = 0; i < addressBytes; ++i) {
            const unsigned v = DecodeByte(d + 2 + 2 * i, bad);
            address = (address << 8) | v;
            sum += v;
        }
        // An S1 record with count 0x13 carries 19 - 2 - 1 = 16 data bytes.
        const unsigned dataBytes = count - addressBytes - 1;
        const bool isData = type == '1' || type == '2' || type == '3';
        // Data is decoded straight into the staging area before it is known to be good. Take is
        // called only after the digits, the checksum and the window have passed.
        std::uint8_t* out = isData ? st.Room() : small;
        const char* dd = d + 2 + 2 * addressBytes;
        sum += DecodeBytes(dd, dataBytes, out, bad);
        const unsigned check = DecodeByte(dd + 2 * dataBytes, bad);
        // Tested ahead of the checksum, so that a mistyped character is reported as such and not
        // as a mismatch.
        if (bad & kBadDigit) return line.BadDigit(FirstBadDigit(d, line.end));
        // A byte plus its ones' complement is 0xFF: for S9030000FC, 0x03 + 0xFC.
        if (((sum + check) & 0xFF) != 0xFF)
            return line.Failure("checksum mismatch",
                                Hex2(check) + ", computed " + Hex2(~sum & 0xFF));
        if (isData) {
            // Counted before the return for empty data, so a data record without bytes still
            // counts towards S5 and S6. Its address is not held against the window.
            ++dataRecords;
            if (dataBytes == 0) return std::nullopt;
            if (!st.Fits(address, dataBytes))
                return OutsideWindow(line.file, line.number, address, dataBytes, window);
            st.Take(address, dataBytes);
            return std::nullopt;
        }
        // Only S0 may carry bytes here, its header text; the count and start records are address
        // and checksum alone.
        if (type != '0' && dataBytes != 0)
            return line.Failure(std::string("bad byte count for S") + type + " record",
                                Hex2(count) + ", expected " + Hex2(addressBytes + 1));
        if (type == '5' || type == '6') {
            // The address field holds the count, compared with the data records met so far.
            if (address != dataRecords)
                return line.Failure("data record count mismatch",
                                    "the record says " + std::to_string(address) +
                                        ", the file has " + std::to_string(dataRecords));
        } else if (type >= '7') {
            // Only S7, S8 and S9 get here, and S0 falls through both branches with nothing stored.
            st.SetStart(address);
            endRecord = true;
        }
        return std::nullopt;
    };
    // The start record is optional.
    return ReadRecordLines(text, file, window, 'S', nullptr, record);
}

// Writes the header, the data, the record count and the start record, in that order. An empty data
// set still gives a file with all but the data records.
std::string FormatSRecord(const ObjectData& data, const TextFormat& format) {
    const unsigned least = static_cast<unsigned>(std::clamp(format.addressBytes, 2, 4));
    // The highest address sets one width for all data records: a last address of 0x3FFFF makes
    // every one an S2, even those below 0x10000.
    const unsigned addressBytes = std::max(least, data.empty() ? 2u : BytesFor(data.last));
    // The upper limit keeps address, data and checksum within a count of 255; with 4 address bytes
    // that is 250 data bytes.
    const unsigned per = static_cast<unsigned>(
        std::clamp(format.bytesPerRecord, 1, static_cast<int>(254 - addressBytes)));
    // Widths 2, 3 and 4 become S1, S2 and S3.
    const char dataType = static_cast<char>('0' + addressBytes - 1);
    std::string out;
    const std::size_t records = data.bytes.size() / per + data.segments.size() + 4;
    out.reserve(data.bytes.size() * 2 + records * 16 + 600);

    // Cut to 64 characters, which keeps the header's count at 67 or less.
    const std::string_view header = format.sRecordHeader.substr(0, 64);
    PutRecord(out, '0', 2, 0, reinterpret_cast<const std::uint8_t*>(header.data()),
              static_cast<unsigned>(header.size()));
    std::uint32_t count = 0;
    for (const Segment& s : data.segments) {
        std::uint32_t address = s.address;
        const std::uint8_t* p = data.bytes.data() + s.offset;
        std::uint64_t left = s.length;
        while (left > 0) {
            // Records end on multiples of per, so an unaligned segment starts with a short one:
            // with 16 a record, address 0x1008 first gets 8 bytes, then goes on at 0x1010.
            const auto n =
                static_cast<unsigned>(std::min<std::uint64_t>(left, per - address % per));
            PutRecord(out, dataType, addressBytes, address, p, n);
            ++count;
            p += n;
            left -= n;
            address += n;
        }
    }
    // The header is not counted. Above 0xFFFFFF data records no count record is written, as S6 has
    // no room for the number.
    if (count <= 0xFFFF)
        PutRecord(out, '5', 2, count, nullptr, 0);
    else if (count <= 0xFFFFFF)
        PutRecord(out, '6', 3, count, nullptr, 0);
    const std::uint32_t start = data.startAddress.value_or(0);
    // The start record is never narrower than the data records but may be wider: S1 data with
    // start 0x12345 ends in S8. Without a start address 0 is written.
    const unsigned endBytes = std::max(addressBytes, BytesFor(start));
    // Widths 2, 3 and 4 become S9, S8 and S7.
    PutRecord(out, static_cast<char>('0' + 11 - endBytes), endBytes, start, nullptr, 0);
    return out;
}

}  // namespace kx::obj
