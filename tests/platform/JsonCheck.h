// A strict check that a text is one JSON value (RFC 8259): no trailing commas, no raw control
// characters in strings, only the defined escapes, and valid UTF-8 throughout. Qt's reader
// forgives some of these, so kxcli's output is held to this one first.
#pragma once

#include <cstddef>
#include <string_view>

namespace kx::test {

class JsonCheck {
  public:
    static bool IsJson(std::string_view text) {
        JsonCheck check(text);
        check.Space();
        if (!check.Value(0)) return false;
        check.Space();
        return check.at_ == text.size();
    }

  private:
    explicit JsonCheck(std::string_view text) : text_(text) {}

    bool More() const { return at_ < text_.size(); }
    unsigned char Peek() const { return More() ? static_cast<unsigned char>(text_[at_]) : 0; }
    bool Take(char c) {
        if (Peek() != static_cast<unsigned char>(c)) return false;
        ++at_;
        return true;
    }
    bool Word(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    void Space() {
        while (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r') ++at_;
    }

    bool Value(int depth) {
        if (depth > 64) return false;
        switch (Peek()) {
            case '{':
                return Object(depth);
            case '[':
                return Array(depth);
            case '"':
                return String();
            case 't':
                return Word("true");
            case 'f':
                return Word("false");
            case 'n':
                return Word("null");
            default:
                return Number();
        }
    }

    bool Object(int depth) {
        Take('{');
        Space();
        if (Take('}')) return true;
        for (;;) {
            Space();
            if (!String()) return false;
            Space();
            if (!Take(':')) return false;
            Space();
            if (!Value(depth + 1)) return false;
            Space();
            if (Take('}')) return true;
            if (!Take(',')) return false;
        }
    }

    bool Array(int depth) {
        Take('[');
        Space();
        if (Take(']')) return true;
        for (;;) {
            Space();
            if (!Value(depth + 1)) return false;
            Space();
            if (Take(']')) return true;
            if (!Take(',')) return false;
        }
    }

    bool Digits() {
        const std::size_t from = at_;
        while (Peek() >= '0' && Peek() <= '9') ++at_;
        return at_ > from;
    }

    bool Number() {
        Take('-');
        if (Take('0')) {
            if (Peek() >= '0' && Peek() <= '9') return false;  // no leading zeros
        } else if (!Digits()) {
            return false;
        }
        if (Take('.') && !Digits()) return false;
        if (Peek() == 'e' || Peek() == 'E') {
            ++at_;
            if (!Take('+')) Take('-');
            if (!Digits()) return false;
        }
        return true;
    }

    static bool Hex(unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    // One UTF-8 sequence of two to four bytes; the second byte's range rules out overlong
    // forms, surrogates and code points above U+10FFFF.
    bool Utf8() {
        const unsigned char lead = Peek();
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        ++at_;
        for (std::size_t i = 1; i < length; ++i, ++at_) {
            const unsigned char b = Peek();
            if (!More() || b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return false;
        }
        return true;
    }

    bool String() {
        if (!Take('"')) return false;
        for (;;) {
            if (!More()) return false;
            const unsigned char c = Peek();
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                ++at_;
                const unsigned char e = Peek();
                ++at_;
                if (e == 'u') {
                    for (int i = 0; i < 4; ++i, ++at_)
                        if (!Hex(Peek())) return false;
                } else if (std::string_view("\"\\/bfnrt").find(static_cast<char>(e)) ==
                               std::string_view::npos ||
                           e == 0) {
                    return false;
                }
                continue;
            }
            if (c < 0x80) {
                ++at_;
                continue;
            }
            if (!Utf8()) return false;
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace kx::test
