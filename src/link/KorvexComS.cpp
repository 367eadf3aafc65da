#include "link/KorvexComS.h"

#include "operations/ChannelRecord.h"

namespace kx {

std::uint16_t FrameCrc16(const std::uint8_t*, std::uint32_t, std::uint32_t) { return 0; }
std::uint32_t Acc16(const std::uint8_t*, std::uint32_t, std::uint32_t) { return 0; }
std::uint16_t EncodeFrame(const std::uint8_t*, std::uint16_t, std::uint8_t*) { return 0; }
bool ExtractFrame(ChannelRecord&, std::size_t&) { return false; }
std::uint8_t DecodeFrame(ChannelRecord&, const std::uint8_t*, std::size_t) { return 0x20; }
std::uint8_t CheckResponse(const ChannelRecord&, std::uint16_t) { return 0; }

}  // namespace kx
