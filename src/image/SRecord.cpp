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

LoadResult BadDigit(std::string_view file, std::size_t line, const char* lineBegin,
                    const char* at) {
    const auto c = static_cast<unsigned char>(*at);
    std::string shown = (c >= 0x21 && c < 0x7F) ? std::string("'") + char(c) + "'" : Hex2(c);
    return Fail(file, line, "bad hex digit",
                shown + " at column " + std::to_string(at - lineBegin + 1));
}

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
        default:
            return 0;
    }
}

unsigned BytesFor(std::uint32_t v) { return v <= 0xFFFF ? 2 : v <= 0xFFFFFF ? 3 : 4; }

void PutRecord(std::string& out, char type, unsigned addressBytes, std::uint32_t address,
               const std::uint8_t* data, unsigned n) {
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
    for (unsigned i = addressBytes; i-- > 0;) {
        const unsigned b = (address >> (8 * i)) & 0xFF;
        put(b);
        sum += b;
    }
    for (unsigned i = 0; i < n; ++i) {
        put(data[i]);
        sum += data[i];
    }
    put(~sum & 0xFF);
    *p++ = '\n';
    out.append(line, static_cast<std::size_t>(p - line));
}

}  // namespace

LoadResult ParseSRecord(std::string_view text, std::string_view file, Window window) {
    Staging st(text.size(), window);
    LineSplitter lines(WithoutEndOfFilePadding(text));
    std::uint32_t dataRecords = 0;
    bool anyRecord = false;
    std::size_t endLine = 0;
    std::uint8_t small[256];
    const char* b;
    const char* e;
    while (lines.Next(b, e)) {
        const std::size_t n = lines.Number();
        if (b == e) continue;  // blank lines are allowed anywhere
        if (endLine)
            return Fail(file, n, "data after end record",
                        "end record at line " + std::to_string(endLine));
        anyRecord = true;
        if (*b != 'S') return Fail(file, n, "record does not start with 'S'");
        if (e - b < 2) return Fail(file, n, "record too short", "no record type");
        const char type = b[1];
        const unsigned addressBytes = AddressBytes(type);
        if (addressBytes == 0) {
            const auto c = static_cast<unsigned char>(type);
            return Fail(file, n, "unknown record type",
                        (c >= 0x21 && c < 0x7F) ? std::string("S") + type : Hex2(c));
        }
        const char* d = b + 2;
        const auto digits = static_cast<std::size_t>(e - d);
        auto structural = [&](std::string reason, std::string detail) {
            if (const char* bad = FirstBadDigit(d, e)) return BadDigit(file, n, b, bad);
            return Fail(file, n, std::move(reason), std::move(detail));
        };
        const std::size_t least = 2 * (addressBytes + 2);
        if (digits < least)
            return structural("record too short", std::to_string(digits) + " hex digits after S" +
                                                      type + ", it needs at least " +
                                                      std::to_string(least));
        if (digits & 1) return structural("odd number of hex digits", std::to_string(digits));
        unsigned bad = 0;
        const unsigned count = DecodeByte(d, bad);
        if (bad & kBadDigit) return BadDigit(file, n, b, FirstBadDigit(d, e));
        const std::size_t want = 2 * (std::size_t{count} + 1);
        if (digits != want)
            return structural(digits < want ? "record shorter than its byte count"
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
        const unsigned dataBytes = count - addressBytes - 1;
        const bool isData = type == '1' || type == '2' || type == '3';
        std::uint8_t* out = isData ? st.Room() : small;
        const char* dd = d + 2 + 2 * addressBytes;
        sum += DecodeBytes(dd, dataBytes, out, bad);
        const unsigned check = DecodeByte(dd + 2 * dataBytes, bad);
        if (bad & kBadDigit) return BadDigit(file, n, b, FirstBadDigit(d, e));
        if (((sum + check) & 0xFF) != 0xFF)
            return Fail(file, n, "checksum mismatch",
                        Hex2(check) + ", computed " + Hex2(~sum & 0xFF));
        if (isData) {
            ++dataRecords;
            if (dataBytes == 0) continue;
            if (!st.Fits(address, dataBytes))
                return OutsideWindow(file, n, address, dataBytes, window);
            st.Take(address, dataBytes);
            continue;
        }
        if (type != '0' && dataBytes != 0)
            return Fail(file, n, std::string("bad byte count for S") + type + " record",
                        Hex2(count) + ", expected " + Hex2(addressBytes + 1));
        if (type == '5' || type == '6') {
            if (address != dataRecords)
                return Fail(file, n, "data record count mismatch",
                            "the record says " + std::to_string(address) + ", the file has " +
                                std::to_string(dataRecords));
        } else if (type >= '7') {
            st.SetStart(address);
            endLine = n;
        }
    }
    if (!anyRecord || st.Empty())
        return Fail(file, 0, "no data",
                    anyRecord ? "the file holds no data bytes" : "the file holds no records");
    LoadResult r;
    r.data = st.Finish();
    return r;
}

std::string FormatSRecord(const ObjectData& data, const TextFormat& format) {
    const unsigned least = static_cast<unsigned>(std::clamp(format.addressBytes, 2, 4));
    const unsigned addressBytes = std::max(least, data.empty() ? 2u : BytesFor(data.last));
    const unsigned per = static_cast<unsigned>(
        std::clamp(format.bytesPerRecord, 1, static_cast<int>(254 - addressBytes)));
    const char dataType = static_cast<char>('0' + addressBytes - 1);
    std::string out;
    const std::size_t records = data.bytes.size() / per + data.segments.size() + 4;
    out.reserve(data.bytes.size() * 2 + records * 16 + 600);

    const std::string_view header = format.sRecordHeader.substr(0, 64);
    PutRecord(out, '0', 2, 0, reinterpret_cast<const std::uint8_t*>(header.data()),
              static_cast<unsigned>(header.size()));
    std::uint32_t count = 0;
    for (const Segment& s : data.segments) {
        std::uint32_t address = s.address;
        const std::uint8_t* p = data.bytes.data() + s.offset;
        std::uint64_t left = s.length;
        while (left > 0) {
            const auto n =
                static_cast<unsigned>(std::min<std::uint64_t>(left, per - address % per));
            PutRecord(out, dataType, addressBytes, address, p, n);
            ++count;
            p += n;
            left -= n;
            address += n;
        }
    }
    if (count <= 0xFFFF)
        PutRecord(out, '5', 2, count, nullptr, 0);
    else if (count <= 0xFFFFFF)
        PutRecord(out, '6', 3, count, nullptr, 0);
    const std::uint32_t start = data.startAddress.value_or(0);
    const unsigned endBytes = std::max(addressBytes, BytesFor(start));
    PutRecord(out, static_cast<char>('0' + 11 - endBytes), endBytes, start, nullptr, 0);
    return out;
}

}  // namespace kx::obj
