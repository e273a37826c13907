// Test helper: a reader handle that is always closed, and a packet struct
// ready for avpReadNextVideoPacket.
#pragma once

#include "framebridge.h"

struct ReaderHandle {
    void* value = nullptr;
    ReaderHandle() = default;
    ReaderHandle(const ReaderHandle&) = delete;
    ReaderHandle& operator=(const ReaderHandle&) = delete;
    ~ReaderHandle() {
        if (value) avpClose(value);
    }
};

// An AvpPacket of this version: structSize set, everything else zero.
inline AvpPacket BlankPacket() {
    AvpPacket packet{};
    packet.structSize = sizeof packet;
    return packet;
}
