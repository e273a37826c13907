// The libswscale pass every converter runs into host memory, on the
// caller's thread alone or, when the host asked for more threads, split
// across libswscale's own workers through its frame API.
#pragma once

#include <cstdint>

#include "ffmpeg_ptr.h"

struct SwsContext;

namespace framebridge {

// Counts a host may ask for: 0 (the library's choice) and 1 ...
// kMaxThreadCount.
constexpr int32_t kMaxThreadCount = 64;
bool IsValidThreadCount(int32_t count);
// The number of threads a count stands for: 0 becomes 3, or the number of
// cores the process may run on when that is fewer; any other count is
// itself. Past that the pass gains little beside a decoder and its workers
// take cores from it.
int32_t ResolveThreadCount(int32_t count);
// The decoding threads a software decoder left to FFmpeg's automatic choice
// opens with when its deliveries convert on `outputCount` threads (a host's
// count): FFmpeg's own choice (one per core plus one, at most 16) less the
// conversion threads, at least 1; 0 (FFmpeg's choice itself) when the
// conversion runs on the calling thread alone. One stream's decoder spreads
// over only so many cores, so threads beyond that only compete with the
// conversion's workers.
int32_t DecodingThreadsBeside(int32_t outputCount);
// The threads a libswscale pass into host rows of this format and width
// runs on: ResolveThreadCount's answer when every plane's row (packed at
// alignment 1) is a multiple of 64 bytes, else 1. libswscale's vector code
// writes up to a vector past the end of a row; on one thread the next row
// overwrites it, but across a slice boundary the other thread may already
// have written that row.
int32_t ThreadsForOutput(int32_t count, int32_t outFormat, int32_t outWidth);

// sws_scale_frame takes references to both frames it is given, and copies
// a frame that holds no buffer into memory of its own. These two view
// frames each hold a 1-byte placeholder buffer, made once with the views,
// and borrow the planes of the real frames for the length of one pass, so
// a pass costs libswscale's two AVBufferRef blocks and never a picture.
class ThreadedScaleViews {
public:
    ThreadedScaleViews();
    ThreadedScaleViews(const ThreadedScaleViews&) = delete;
    ThreadedScaleViews& operator=(const ThreadedScaleViews&) = delete;

    // False when memory ran out while the views were made.
    bool IsComplete() const { return source_ && destination_; }
    // One sws_scale_frame from `input` (inHeight rows) into `output`.
    // 0, or FFmpeg's negative error code.
    int Scale(SwsContext* context, const AVFrame* input, int32_t inHeight, AVFrame* output);

private:
    FramePtr source_;
    FramePtr destination_;
};

// One pass of `context` (null: fails) from the input's planes into the
// output's, which the caller has bound to host memory. Without views (or
// with views short of memory) it is the plain sws_scale on the caller's
// thread; with views, the threaded pass. False when a plane is null or libswscale fails; each converter
// answers that in its own family's code.
bool ScalePicture(SwsContext* context, ThreadedScaleViews* views, const AVFrame* input,
                  int32_t inHeight, AVFrame* output);

}  // namespace framebridge
