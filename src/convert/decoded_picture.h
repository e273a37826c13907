// What the converters are given of a decoder's current picture. The decoder
// describes it; the converters never see the decoder itself.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

namespace framebridge {

struct DecodedPicture {
    // The shape of the picture last received (-1 before the first).
    int32_t pixelFormat = -1;
    int32_t width = -1;
    int32_t height = -1;
    // The decoder's frame, borrowed: its next receive empties it.
    AVFrame* frame = nullptr;
    // The decoder keeps its pictures in GPU memory (CUDA frames); the
    // frames context, device and pixel aspect a graph is built from are
    // borrowed, no reference added.
    bool inGpuMemory = false;
    AVBufferRef* framesContext = nullptr;
    AVBufferRef* device = nullptr;
    AVRational sampleAspectRatio{0, 1};

    bool Known() const { return width > 0 && height > 0 && pixelFormat != -1; }
};

}  // namespace framebridge
