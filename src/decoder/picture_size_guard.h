// Reads the picture size a packet declares before the decoder sees it, so a
// stream that declares a huge picture is refused before FFmpeg allocates for
// it (FFmpeg's own max_pixels is checked only after the H.264 decoder has
// sized its per-macroblock tables).
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "ffmpeg_ptr.h"

namespace framebridge {

class PictureSizeGuard {
public:
    explicit PictureSizeGuard(AVCodecID id) : codecId_(id) {}
    PictureSizeGuard(const PictureSizeGuard&) = delete;
    PictureSizeGuard& operator=(const PictureSizeGuard&) = delete;

    // Starts over with the set-up bytes of a new open (padded as FFmpeg's
    // parsers need; borrowed until the next Reset or the guard's end).
    // False when no memory was left for the parser.
    bool Reset(const uint8_t* extradata, int32_t size);

    // True when the padded packet declares a picture above maxPixels, in its
    // own parameter sets or in those the set-up bytes and earlier packets
    // gave. A picture counts with its displayed size, or with its coded size
    // less 64 pixels a side when that is larger (a crop may not hide a huge
    // coded picture).
    bool Exceeds(const uint8_t* packet, int32_t size, int64_t maxPixels);

private:
    void Release();

    const AVCodecID codecId_;
    ParserPtr parser_;
    // Only the parser writes to it: the decoder's own context stays untouched.
    // Its extradata is the borrowed set-up bytes.
    BorrowedExtradataContextPtr scratch_;
};

// The largest picture any SOF segment of a JPEG picture declares (0 when
// none), in pixels.
int64_t LargestJpegPicture(const uint8_t* data, int32_t size);

}  // namespace framebridge
