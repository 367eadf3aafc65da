#include "system/Files.h"

namespace kx::sys {

// std::filesystem converts char8_t text from UTF-8 to the native encoding on every system.
std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool SameFile(const std::string& utf8A, const std::string& utf8B) {
    std::error_code ec;
    const bool same = std::filesystem::equivalent(PathFromUtf8(utf8A), PathFromUtf8(utf8B), ec);
    return !ec && same;
}

}  // namespace kx::sys
