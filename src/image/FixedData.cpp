// Serial-number controls and the fixed data written into the target image.
//
// The program never counts serial numbers itself: the units do, from the start value,
// increment and address that the settings block carries. Fixed data are written into the
// image before it is downloaded.
#include "image/FixedData.h"

#include <cstdio>

namespace kx {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

}  // namespace

std::string UpperCaseLetters(std::string_view text) {
    std::string upper(text);
    for (char& ch : upper)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return upper;
}

std::vector<std::uint8_t> FixedDataBytes(FixedDataFormat format, std::string_view data) {
    std::vector<std::uint8_t> bytes;
    if (format == FixedDataFormat::Text) {
        bytes.assign(data.begin(), data.end());
        return bytes;
    }
    std::size_t i = 0;
    while (i < data.size()) {
        while (i < data.size() && data[i] == ' ') ++i;
        if (i == data.size()) break;
        unsigned value = 0;  // modulo 256: a longer token keeps its last two digits
        for (; i < data.size() && data[i] != ' '; ++i)
            value = (value * 16 + static_cast<unsigned>(HexDigit(data[i]))) & 0xFF;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

}  // namespace kx
