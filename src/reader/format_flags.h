// The host's fflags, applied so that they cannot change who owns the I/O.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace framebridge {

// FFmpeg marks an I/O context the caller owns with a bit of the very flags
// "fflags" sets: a value without '+' or '-' clears the mark on the caller's
// own I/O (FFmpeg's failure path then closes it as its own), and "max" sets
// it on the I/O FFmpeg opens itself (which it then never closes). So an
// fflags option is taken out of `options`, worked out on a context of its
// own, and written into `context` with the mark as the context's I/O needs
// it: set when `context` already has the caller's I/O (pb), clear when FFmpeg
// opens its own. Returns 0, or FFmpeg's error for a value it refuses.
int ApplyFormatFlags(AVDictionary** options, AVFormatContext* context);

}  // namespace framebridge
