// The host's fflags and avioflags, applied so that they cannot change who
// owns the I/O or how the source is opened.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace framebridge {

// FFmpeg marks an I/O context the caller owns with a bit of the very flags
// "fflags" sets: a value without '+' or '-' clears the mark on the caller's
// own I/O (FFmpeg's failure path then closes it as its own), and "max" sets
// it on the I/O FFmpeg opens itself (which it then never closes). And
// "avioflags" is added to the flags FFmpeg opens the source with: "write"
// would open a file for writing, truncating it, and "nonblock" makes reads
// return at once with nothing, so the probe spins past every deadline.
// So both options are taken out of `options`, worked out on a context of
// their own, and written into `context`: fflags with the mark as the
// context's I/O needs it (set when `context` already has the caller's I/O,
// pb; clear when FFmpeg opens its own), avioflags with only "direct", the
// one that concerns reading. Returns 0, or FFmpeg's error for a value it
// refuses.
int ApplyFormatFlags(AVDictionary** options, AVFormatContext* context);

}  // namespace framebridge
