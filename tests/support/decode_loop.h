// Test helper: feeds a file's packets through a decoder handle and calls
// back after every frame received, draining at the end.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "framebridge.h"
#include "media_file.h"

// Frees the decoder handle it holds.
struct DecoderHandle {
    void* value = nullptr;
    DecoderHandle() = default;
    DecoderHandle(const DecoderHandle&) = delete;
    DecoderHandle& operator=(const DecoderHandle&) = delete;
    ~DecoderHandle() { FreeDecoder(&value); }
    void** operator&() { return &value; }
};

// Opens `handle` with the file's set-up bytes.
inline int32_t OpenFor(void** handle, const MediaFile& file) {
    return SetExtradataBuffer(handle, file.extradata.empty() ? nullptr : file.extradata.data(),
                              static_cast<int32_t>(file.extradata.size()));
}

// Returns the number of frames received.
inline size_t DecodeEachFrame(void** handle, const MediaFile& file,
                              const std::function<void(size_t)>& onFrame) {
    size_t frames = 0;
    auto receiveAll = [&] {
        int32_t result;
        while ((result = ReceiveFrame(handle)) == 0) onFrame(frames++);
        return result;
    };
    for (const MediaPacket& packet : file.packets) {
        int32_t sent;
        while ((sent = SendPacket(handle, packet.bytes.data(),
                                  static_cast<int32_t>(packet.bytes.size()))) == FB_DECODE_AGAIN)
            receiveAll();
        EXPECT_EQ(sent, FB_DECODE_OK);
        EXPECT_EQ(receiveAll(), FB_DECODE_AGAIN);
    }
    EXPECT_EQ(SendEndOfStream(handle), FB_DECODE_OK);
    EXPECT_EQ(receiveAll(), FB_DECODE_END_OF_STREAM);
    return frames;
}
