// The file-offset and read-address questions: what the two small dialogs set in the job.
#include <algorithm>

#include "job/JobState.h"

namespace kx {

void JobState::AskImageOffset() {
    // The dialog always opens on the flash start; closing it without OK keeps that.
    job_.ImageOffset = job_.FlashStart;
    const auto answer = host_.AskBinaryOffset(Hex8(job_.ImageOffset));
    if (!answer) return;
    const auto value = ParseInteger(*answer, 32);
    if (!value) {
        ConversionError(*answer);
        return;
    }
    job_.ImageOffset = static_cast<std::uint32_t>(*value);
}

void JobState::ReadAddressDialog() {
    const std::uint16_t shown = std::clamp<std::uint16_t>(job_.ReadCount, 16, 4096);
    const auto answer = host_.AskReadAddress(Hex8(job_.ReadStart), std::to_string(shown));
    if (!answer) return;
    const auto start = ParseInteger(answer->first, 32);
    if (!start) {
        ConversionError(answer->first);
        return;
    }
    job_.ReadStart = static_cast<std::uint32_t>(*start) & ~0xFu;
    const auto count = ParseInteger(answer->second, 32);
    job_.ReadCount = static_cast<std::uint16_t>(count ? *count : 16);
}

}  // namespace kx
