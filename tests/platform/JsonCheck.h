// A strict check that a text is one JSON object or array (RFC 8259), made against a reader
// that is not kxcli's own: Qt's QJsonDocument decides structure, numbers, nesting and UTF-8.
// Qt forgives a few things the standard forbids, so a scan of the raw bytes refuses those
// too: raw control characters inside strings, escapes other than the defined ones, and
// numbers with a bare decimal point ("1.", ".5").
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <string_view>

namespace kx::test {

class JsonCheck {
  public:
    static bool IsJson(std::string_view text) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(
            QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
        if (error.error != QJsonParseError::NoError || document.isNull()) return false;
        return WithoutForgivenFaults(text);
    }

  private:
    static bool Digit(char c) { return c >= '0' && c <= '9'; }

    // The bytes Qt's reader lets through and the standard does not. Runs only on a text Qt
    // has read, so the strings in it are closed.
    static bool WithoutForgivenFaults(std::string_view text) {
        bool inString = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (inString) {
                if (static_cast<unsigned char>(c) < 0x20) return false;
                if (c == '"') {
                    inString = false;
                } else if (c == '\\') {
                    const char e = i + 1 < text.size() ? text[i + 1] : '\0';
                    if (std::string_view("\"\\/bfnrtu").find(e) == std::string_view::npos ||
                        e == '\0')
                        return false;
                    ++i;  // a \u escape's four hex digits Qt checks itself
                }
            } else if (c == '"') {
                inString = true;
            } else if (c == '.') {
                if (i == 0 || !Digit(text[i - 1]) || i + 1 == text.size() || !Digit(text[i + 1]))
                    return false;
            }
        }
        return true;
    }
};

}  // namespace kx::test
