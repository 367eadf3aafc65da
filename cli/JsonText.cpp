/*
 * Writes JSON text that stays valid whatever bytes the values hold. JsonString copies or escapes a
 * text from left to right and asks SequenceLength about the bytes above ASCII. JsonObject collects
 * its fields in body_, which starts as "{" and is closed only in the copy that Str returns, so
 * fields can still be added after a call to Str. Each field method calls Key first, which sets the
 * comma, and then appends the value.
 */
#include "JsonText.h"

#include <cstdio>

namespace kx::cli {

namespace {

bool Continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at text[at] (2 … 4), or 0 when the bytes there are
// not one. The second byte's range excludes overlong forms, surrogates and code points above
// U+10FFFF.
std::size_t SequenceLength(std::string_view text, std::size_t at) {
    // Past the end this gives 0, which lies outside all the ranges tested below, so a sequence cut
    // short fails without a check of its own.
    const auto byte = [&](std::size_t i) -> unsigned char {
        if (at + i >= text.size()) return 0;
        return static_cast<unsigned char>(text[at + i]);
    };
    const unsigned char lead = byte(0);
    const unsigned char second = byte(1);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        // ED A0 80 would be the surrogate U+D800; its second byte A0 is above 9F, so the result is
        // 0.
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        // F4 90 80 80 would be U+110000, one past the last code point.
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (second < low || second > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!Continuation(byte(i))) return 0;
    return length;
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            switch (b) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (b < 0x20 || b == 0x7F) {
                        char escape[8];
                        std::snprintf(escape, sizeof escape, "\\u%04x", b);
                        out += escape;
                    } else {
                        out += static_cast<char>(b);
                    }
            }
            ++i;
            continue;
        }
        const std::size_t n = SequenceLength(text, i);
        // Only one byte is skipped, so that reading resumes at the next possible start. E4 B8 41
        // gives U+FFFD twice and then "A"; skipping three bytes would lose the "A".
        if (n == 0) {
            out += "\\ufffd";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    out += '"';
    return out;
}

void JsonObject::Key(std::string_view key) {
    // body_ begins as "{", so a size above 1 means a field is already there. Keys are not checked
    // for duplicates.
    if (body_.size() > 1) body_ += ", ";
    body_ += JsonString(key);
    body_ += ": ";
}

JsonObject& JsonObject::Text(std::string_view key, std::string_view value) {
    Key(key);
    body_ += JsonString(value);
    return *this;
}

JsonObject& JsonObject::Number(std::string_view key, std::int64_t value) {
    Key(key);
    body_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::Bool(std::string_view key, bool value) {
    Key(key);
    body_ += value ? "true" : "false";
    return *this;
}

// The value goes in without escaping or checking, so the caller answers for its being complete
// JSON.
JsonObject& JsonObject::Raw(std::string_view key, std::string_view value) {
    Key(key);
    body_ += value;
    return *this;
}

}  // namespace kx::cli
