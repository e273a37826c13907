// A batch of frames by index spread over worker sources: each worker has its
// own reader and a one-thread decoder and shares the owner's exact index, so
// none scans again. The frames fall into runs by the keyframe they are
// reached from; workers take runs in ascending order, so a failure is told as
// the one-thread batch tells it: the code of the first request, in ascending
// index order, that could not be delivered. A batch inside one run goes to
// one worker whose decoder uses frame threads instead.
//
// Workers are made on the caller's thread at the first batch that needs them
// (each starting on its share while the next opens) and stay with the owner
// until it closes (their demuxers and decoders hold
// memory, not threads): the threads of a batch are started and joined inside
// the call, so none is left running between calls, across a fork or past the
// close.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "framebridge.h"

namespace framebridge {

class VideoSource;

class ParallelBatch {
public:
    // Deliver's answer when the batch is left to the owner's own decoder.
    static constexpr int32_t kNotTaken = 1;

    ParallelBatch() = default;
    ~ParallelBatch();
    ParallelBatch(const ParallelBatch&) = delete;
    ParallelBatch& operator=(const ParallelBatch&) = delete;

    // A checked request (indices in range, infos acceptable, the owner in
    // its own process): delivers it through workers, or answers kNotTaken
    // when the owner's settings or the request leave it to the owner (one
    // batch thread, a CUDA decoder, a stream without times, approximate
    // mode, no worker could be made).
    static int32_t Deliver(VideoSource& owner, const int64_t* indices, int32_t count,
                           uint8_t* buffer, int64_t frameStride, FbFrameInfo* infos);

    // From any thread: every worker's call ends at the deadline code, and
    // so does every later one (workers made later start interrupted).
    void Interrupt();

private:
    struct SourceClose {
        void operator()(VideoSource* source) const;
    };
    using SourcePtr = std::unique_ptr<VideoSource, SourceClose>;
    struct Wanted;
    struct Run;
    class Work;

    // The worker `which` of the one-thread set, or the frame-threaded one
    // (decodingThreads other than 1), made when missing; null when it cannot
    // be made. Made on the caller's thread: a decoder's construction touches
    // FFmpeg's process-wide log level.
    VideoSource* Worker(VideoSource& owner, size_t which, int32_t decodingThreads);
    static SourcePtr MakeWorker(VideoSource& owner, int32_t decodingThreads);
    // The owner's output settings, as they stand, on a worker.
    static void Follow(VideoSource& owner, VideoSource& worker);
    // One worker's share: runs taken in turn until none is left.
    static void Serve(VideoSource& worker, Work& work);
    // Drops workers a forked child inherited (Close leaves their reader and
    // decoder alone there).
    void ForgetInherited();

    std::mutex lock_;  // guards the workers and the flag against Interrupt
    bool interrupted_ = false;
    std::vector<SourcePtr> singles_;  // one decoding thread each
    SourcePtr framed_;                // frame threads, for a batch inside one run
    int32_t framedThreads_ = -1;
};

}  // namespace framebridge
