// JSON text for kxcli's summary and event lines. The texts come from the message log (Chinese
// UTF-8, file paths, lines of the settings file) and from the units (their names), so any byte
// may turn up: the writer always produces valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx::cli {

// text as a JSON string literal with its quotes. Quotes, backslashes and control characters
// are escaped; valid UTF-8 is kept as it is; a byte that does not belong to a valid UTF-8
// sequence (a stray continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF, a sequence cut short) becomes U+FFFD.
std::string JsonString(std::string_view text);

// One JSON object written field by field on one line: {"a": 1, "b": "x"}. The field kinds
// have their own names, so a string literal can never turn into a bool by overload.
class JsonObject {
  public:
    JsonObject& Text(std::string_view key, std::string_view value);
    JsonObject& Number(std::string_view key, std::int64_t value);
    JsonObject& Bool(std::string_view key, bool value);
    // value is JSON already (an object, an array, null).
    JsonObject& Raw(std::string_view key, std::string_view value);
    std::string Str() const { return body_ + "}"; }

  private:
    void Key(std::string_view key);
    std::string body_ = "{";
};

}  // namespace kx::cli
