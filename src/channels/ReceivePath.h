// The receive path of a channel: raw bytes into complete frames, frames into packets, and the
// check of a decoded reply. Every function works inside the channel's own buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "channels/ChannelRecord.h"

namespace kx {

// The receive path of one chunk: appends it to ch.RxBuffer and hands every complete raw
// frame (ch.FrameBuffer, ch.FrameLength) to onFrame in arrival order; bytes not consumed
// stay in ch.RxBuffer for the next chunk. Never reads or writes outside a buffer.
void ReceiveChunk(ChannelBuffers& ch, const std::uint8_t* data, std::size_t n,
                  const std::function<void(ChannelBuffers&)>& onFrame);

// Cuts the next complete raw frame out of ch.RxBuffer from pos into ch.FrameBuffer
// (ch.FrameLength). On success pos moves past the closing delimiter, or onto it when the
// frame cannot be a whole packet: that delimiter then opens the next frame, so the receive
// path regains frame sync after a cut, lost or doubled delimiter. A body of nothing but
// 0xFF (a trailer) is no frame and is skipped.
bool ExtractFrame(ChannelBuffers& ch, std::size_t& pos);

// Unescapes a raw frame into ch.PacketBuffer (ch.PacketLength). Returns 0, 0x2A for a bad
// escape or fewer than 8 bytes, 0x20 without a closing delimiter.
std::uint8_t DecodeFrame(ChannelBuffers& ch, const std::uint8_t* frame, std::size_t len);

// True when the decoded packet of length len in ch.PacketBuffer carries a matching
// FrameCrc16 in its last two bytes.
bool PacketCheckPasses(const ChannelBuffers& ch, std::uint16_t len);

// The status of the decoded reply of length len in ch.PacketBuffer: 0x23 when its check
// fails, the unit's status byte when the payload length is 1, else 0.
std::uint8_t CheckResponse(const ChannelBuffers& ch, std::uint16_t len);

}  // namespace kx
