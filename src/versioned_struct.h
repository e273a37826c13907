// Versioned structs: the host states in structSize how large its copy is.
// One smaller than the first version is refused; a host of the first version
// gets that version's members, whole; a newer, larger one gets the members
// this library knows and keeps the rest (and its structSize) as it was.
#pragma once

#include <cstdint>
#include <cstring>

#include "framebridge.h"

namespace framebridge {

template <typename Struct>
constexpr int32_t FirstVersionSize() {
    return static_cast<int32_t>(sizeof(Struct));
}
// AvpPacket grew by wallClockUs.
template <>
constexpr int32_t FirstVersionSize<AvpPacket>() {
    return FB_AVP_PACKET_SIZE_V1;
}
// AvpStreamInfo grew by streamIndex and videoIndex.
template <>
constexpr int32_t FirstVersionSize<AvpStreamInfo>() {
    return FB_AVP_STREAM_INFO_SIZE_V1;
}

// FbFrameInfo grew by framesDropped and reconnected.
template <>
constexpr int32_t FirstVersionSize<FbFrameInfo>() {
    return FB_FRAME_INFO_SIZE_V1;
}

template <typename Struct>
bool AcceptsVersioned(const Struct* host) {
    return host && host->structSize >= FirstVersionSize<Struct>();
}

template <typename Struct>
void WriteVersioned(Struct* host, Struct filled) {
    const bool current = host->structSize >= static_cast<int32_t>(sizeof filled);
    filled.structSize = host->structSize;
    std::memcpy(host, &filled,
                current ? sizeof filled : static_cast<size_t>(FirstVersionSize<Struct>()));
}

}  // namespace framebridge
