// Newest-frame mode: a thread of the handle's own decodes a live source as
// fast as it comes, and the host's call takes the newest picture decoded, so
// a host slower than the camera never falls behind. At most two pictures are
// held besides the decoder's own: the newest, waiting in the slot, and the
// one the host's call is converting.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "convert/decoded_picture.h"
#include "ffmpeg_ptr.h"
#include "framebridge.h"

namespace framebridge {

// A decoded picture as the pump hands it over: its own reference to the
// decoder's frame, its shape for the converter and its description.
struct HeldPicture {
    FramePtr frame;
    DecodedPicture shape;
    FbFrameInfo info{};

    DecodedPicture Shape() const {
        DecodedPicture picture = shape;
        picture.frame = frame.get();
        return picture;
    }
};

class NewestFramePump {
public:
    // Decodes the next picture into the argument (a new reference); any
    // other answer than FB_VIDEO_OK ends the thread with that answer.
    using Produce = std::function<int32_t(HeldPicture&)>;

    // Stop must have joined the thread before the pump goes; one abandoned
    // in a forked child (whose thread does not exist there) is never
    // destroyed.
    NewestFramePump() = default;
    NewestFramePump(const NewestFramePump&) = delete;
    NewestFramePump& operator=(const NewestFramePump&) = delete;

    bool Start(Produce produce);
    // The newest picture not yet taken, waiting up to waitMs (0: no bound)
    // for one; *dropped is the number decoded and replaced since the last
    // take. FB_VIDEO_DEADLINE when none came in time or Interrupt was called;
    // once the thread has ended and its last picture is taken, its answer.
    int32_t Take(HeldPicture* out, int32_t waitMs, int64_t* dropped);
    // Wakes a Take in progress (it answers FB_VIDEO_DEADLINE), and every
    // later one answers so.
    void Interrupt();
    // Joins the thread; `stopReading` must make Produce return soon.
    void Stop(const std::function<void()>& stopReading);

private:
    void Run();

    Produce produce_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    HeldPicture slot_;
    bool full_ = false;
    int64_t dropped_ = 0;
    bool ended_ = false;
    int32_t endResult_ = FB_VIDEO_OK;
    bool interrupted_ = false;
    bool stopping_ = false;
};

}  // namespace framebridge
