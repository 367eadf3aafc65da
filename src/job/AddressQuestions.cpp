// The file-offset and read-address questions: what the two small dialogs set in the job.
#include <algorithm>
#include <cstdio>

#include "app/Core.h"

namespace kx {

std::string Hex8(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

void Core::AskImageOffset() {
    // The dialog always opens on the flash start; closing it without OK keeps that.
    Job.ImageOffset = Job.FlashStart;
    const auto answer = host_.AskBinaryOffset(Hex8(Job.ImageOffset));
    if (!answer) return;
    const auto value = ParseInteger(*answer, 32);
    if (!value) {
        ConversionError(*answer);
        return;
    }
    Job.ImageOffset = static_cast<std::uint32_t>(*value);
}

void Core::ReadAddressDialog() {
    const std::uint16_t shown = std::clamp<std::uint16_t>(Job.ReadCount, 16, 4096);
    const auto answer = host_.AskReadAddress(Hex8(Job.ReadStart), std::to_string(shown));
    if (!answer) return;
    const auto start = ParseInteger(answer->first, 32);
    if (!start) {
        ConversionError(answer->first);
        return;
    }
    Job.ReadStart = static_cast<std::uint32_t>(*start) & ~0xFu;
    const auto count = ParseInteger(answer->second, 32);
    Job.ReadCount = static_cast<std::uint16_t>(count ? *count : 16);
}

}  // namespace kx
