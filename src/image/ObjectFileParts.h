// Pieces shared by the Intel HEX and S-record readers and writers: the hex digit table, the
// line splitter, the staging area a reader fills, error helpers, and the line loop both readers
// run.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "image/ObjectFile.h"

namespace kx::obj::parts {

// Digit value 0..15, or kBadDigit for any other character. The flag bit lets a loop OR the
// values of many digits together and test once.
inline constexpr std::uint8_t kBadDigit = 0x10;
inline constexpr std::array<std::uint8_t, 256> kHexValue = [] {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kBadDigit;
    for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<std::uint8_t>(c);
    for (int c = 0; c < 6; ++c) {
        t['A' + c] = static_cast<std::uint8_t>(10 + c);
        t['a' + c] = static_cast<std::uint8_t>(10 + c);
    }
    return t;
}();

inline constexpr char kUpperDigits[] = "0123456789ABCDEF";

// Decodes n bytes from 2n digits at p; bad collects kBadDigit if any digit was not hex.
// Returns the byte sum (mod 256) of the decoded bytes.
inline unsigned DecodeBytes(const char* p, std::size_t n, std::uint8_t* out, unsigned& bad) {
    unsigned sum = 0;
    unsigned flags = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned hi = kHexValue[static_cast<unsigned char>(p[2 * i])];
        const unsigned lo = kHexValue[static_cast<unsigned char>(p[2 * i + 1])];
        flags |= hi | lo;
        const unsigned b = ((hi << 4) | lo) & 0xFF;
        out[i] = static_cast<std::uint8_t>(b);
        sum += b;
    }
    bad |= flags;
    return sum;
}

// One byte from two digits; bad collects kBadDigit.
inline unsigned DecodeByte(const char* p, unsigned& bad) {
    const unsigned hi = kHexValue[static_cast<unsigned char>(p[0])];
    const unsigned lo = kHexValue[static_cast<unsigned char>(p[1])];
    bad |= hi | lo;
    return ((hi << 4) | lo) & 0xFF;
}

// The first character in [b, e) that is not a hex digit, or nullptr.
inline const char* FirstBadDigit(const char* b, const char* e) {
    for (const char* p = b; p < e; ++p)
        if (kHexValue[static_cast<unsigned char>(*p)] == kBadDigit) return p;
    return nullptr;
}

// Splits text into lines at LF; a line's end drops a CR and trailing blanks and tabs.
// The text up to its end-of-file padding: old DOS tools end a text file with a Ctrl-Z
// (0x1A), often after the last line break, sometimes with blank lines around it. Only what
// follows the last record is dropped; a Ctrl-Z anywhere else stays in the text and is an error.
inline std::string_view WithoutEndOfFilePadding(std::string_view text) {
    std::size_t n = text.size();
    auto padding = [](char c) {
        return c == '\x1A' || c == '\r' || c == '\n' || c == ' ' || c == '\t';
    };
    while (n > 0 && padding(text[n - 1])) --n;
    // Keep the line break after the last record, so that line numbers stay as they were.
    if (n < text.size() && text[n] == '\r') ++n;
    if (n < text.size() && text[n] == '\n') ++n;
    return text.substr(0, n);
}

class LineSplitter {
  public:
    explicit LineSplitter(std::string_view text)
        : p_(text.data()), end_(text.data() + text.size()) {}
    // False at the end of the text.
    bool Next(const char*& begin, const char*& end) {
        if (p_ >= end_) return false;
        ++number_;
        const char* nl = static_cast<const char*>(std::memchr(p_, '\n', end_ - p_));
        const char* e = nl ? nl : end_;
        begin = p_;
        p_ = nl ? nl + 1 : end_;
        while (e > begin && (e[-1] == '\r' || e[-1] == ' ' || e[-1] == '\t')) --e;
        end = e;
        return true;
    }
    std::size_t Number() const { return number_; }

  private:
    const char* p_;
    const char* end_;
    std::size_t number_ = 0;
};

// The reader's working copy of the data. Every data byte a record holds takes at least two
// characters of text, so half the text size is always room enough: records decode straight
// into the buffer without another allocation.
class Staging {
  public:
    Staging(std::size_t textSize, Window window) : window_(window) {
        data_.bytes.resize(textSize / 2 + 1);
    }
    std::uint8_t* Room() { return data_.bytes.data() + used_; }
    // True when [address, address + n) lies inside the window.
    bool Fits(std::uint64_t address, std::uint64_t n) const {
        return address >= window_.base && address + n <= std::uint64_t{window_.base} + window_.size;
    }
    // Takes the n bytes just decoded at Room() as data at address.
    void Take(std::uint32_t address, std::uint32_t n) {
        if (n == 0) return;
        auto& segs = data_.segments;
        if (!segs.empty() && std::uint64_t{segs.back().address} + segs.back().length == address &&
            segs.back().offset + segs.back().length == used_) {
            segs.back().length += n;
        } else {
            segs.push_back(Segment{address, used_, n});
        }
        const std::uint32_t top = address + (n - 1);
        if (used_ == 0) {
            data_.first = address;
            data_.last = top;
        } else {
            if (address < data_.first) data_.first = address;
            if (top > data_.last) data_.last = top;
        }
        used_ += n;
    }
    void SetStart(std::uint32_t a) { data_.startAddress = a; }
    bool Empty() const { return data_.segments.empty(); }
    ObjectData Finish() {
        // Give back the room only when much of it went unused (short records); the copy
        // costs more than the spare memory otherwise.
        const bool spare = used_ < data_.bytes.size() / 2;
        data_.bytes.resize(used_);
        if (spare) data_.bytes.shrink_to_fit();
        return std::move(data_);
    }

  private:
    Window window_;
    ObjectData data_;
    std::uint32_t used_ = 0;
};

std::string Hex2(unsigned v);             // "0x3C"
std::string HexAddress(std::uint64_t v);  // "0x0001FFF0" style, at least 4 digits

LoadResult Fail(std::string_view file, std::size_t line, std::string reason,
                std::string detail = {});

// The "data outside the image" failure for [address, address + n).
LoadResult OutsideWindow(std::string_view file, std::size_t line, std::uint64_t address,
                         std::uint64_t n, Window window);

// One non-blank line of a text object file, as the line loop hands it to a reader.
struct RecordLine {
    std::string_view file;
    std::size_t number = 0;  // from 1
    const char* begin;       // the record's lead character
    const char* end;         // after its last character (a CR and trailing blanks dropped)

    LoadResult Failure(std::string reason, std::string detail = {}) const {
        return Fail(file, number, std::move(reason), std::move(detail));
    }
    // "bad hex digit" for the character at `at`, with its column.
    LoadResult BadDigit(const char* at) const {
        const auto c = static_cast<unsigned char>(*at);
        std::string shown = (c >= 0x21 && c < 0x7F) ? std::string("'") + char(c) + "'" : Hex2(c);
        return Failure("bad hex digit", shown + " at column " + std::to_string(at - begin + 1));
    }
    // A record of the wrong shape: a broken digit from `digits` on explains a wrong length
    // better than the length itself does, so it is named instead when there is one.
    LoadResult Structural(const char* digits, std::string reason, std::string detail) const {
        if (const char* bad = FirstBadDigit(digits, end)) return BadDigit(bad);
        return Failure(std::move(reason), std::move(detail));
    }
};

// The line loop of both text formats. Blank lines are allowed anywhere; a record must start
// with `lead`; nothing may follow the end record. `record(line, staging, endRecord)` reads
// one record into the staging area, sets endRecord on the end record and returns the failure
// that stops the load, if any. missingEnd: the failure detail when a file without an end
// record is refused, nullptr when the end record is optional.
template <class ReadRecord>
LoadResult ReadRecordLines(std::string_view text, std::string_view file, Window window, char lead,
                           const char* missingEnd, ReadRecord&& record) {
    Staging st(text.size(), window);
    LineSplitter lines(WithoutEndOfFilePadding(text));
    bool anyRecord = false;
    std::size_t endLine = 0;
    const char* b;
    const char* e;
    while (lines.Next(b, e)) {
        const RecordLine line{file, lines.Number(), b, e};
        if (b == e) continue;
        if (endLine)
            return line.Failure("data after end record",
                                "end record at line " + std::to_string(endLine));
        anyRecord = true;
        if (*b != lead)
            return line.Failure(std::string("record does not start with '") + lead + "'");
        bool endRecord = false;
        if (std::optional<LoadResult> failure = record(line, st, endRecord)) return *failure;
        if (endRecord) endLine = line.number;
    }
    if (!anyRecord) return Fail(file, 0, "no data", "the file holds no records");
    if (missingEnd != nullptr && !endLine) return Fail(file, 0, "missing end record", missingEnd);
    if (st.Empty()) return Fail(file, 0, "no data", "the file holds no data bytes");
    LoadResult r;
    r.data = st.Finish();
    return r;
}

// Reads a whole file; on failure returns false and fills error.
bool ReadWholeFile(const std::string& path, std::string& text, std::optional<Diagnostic>& error);

}  // namespace kx::obj::parts
