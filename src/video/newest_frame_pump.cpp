/*
 * Hands pictures from a producing thread to a consumer through a single slot guarded by one lock.
 * Run fills the slot, replacing and counting a picture nobody took, and Take waits on the
 * condition variable until there is a picture, an end or an interrupt. Stop sets its flag, makes
 * the producer return and joins the thread.
 */
#include "video/newest_frame_pump.h"

#include <chrono>
#include <utility>

namespace framebridge {

bool NewestFramePump::Start(Produce produce) {
    produce_ = std::move(produce);
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (...) {
        return false;
    }
    return true;
}

void NewestFramePump::Run() {
    for (;;) {
        HeldPicture next;
        // Runs without the lock, so Take can empty the slot while a decode is blocked.
        const int32_t result = produce_(next);
        std::lock_guard<std::mutex> guard(lock_);
        if (result != FB_VIDEO_OK || stopping_) {
            ended_ = true;
            endResult_ = result;
            changed_.notify_all();
            return;
        }
        if (full_) {
            ++dropped_;
            // A reconnect stays reported though its first picture is dropped.
            next.info.reconnected |= slot_.info.reconnected;
        }
        // The picture replaced is released here, under the lock: the host
        // never sees it.
        slot_ = std::move(next);
        full_ = true;
        changed_.notify_all();
    }
}

int32_t NewestFramePump::Take(HeldPicture* out, int32_t waitMs, int64_t* dropped) {
    std::unique_lock<std::mutex> guard(lock_);
    const auto ready = [&] { return full_ || ended_ || interrupted_; };
    if (waitMs > 0) {
        if (!changed_.wait_for(guard, std::chrono::milliseconds(waitMs), ready))
            return FB_VIDEO_DEADLINE;
    } else {
        changed_.wait(guard, ready);
    }
    if (interrupted_) return FB_VIDEO_DEADLINE;
    // The slot is checked before the end, so a picture left by an ended thread is still delivered.
    if (!full_) return endResult_;
    *out = std::move(slot_);
    slot_ = HeldPicture{};
    full_ = false;
    *dropped = dropped_;
    dropped_ = 0;
    return FB_VIDEO_OK;
}

void NewestFramePump::Interrupt() {
    std::lock_guard<std::mutex> guard(lock_);
    interrupted_ = true;
    changed_.notify_all();
}

void NewestFramePump::Stop(const std::function<void()>& stopReading) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    // The lock is released by now: Run needs it to finish, and holding it through the join would
    // deadlock.
    stopReading();
    if (thread_.joinable()) thread_.join();
}

}  // namespace framebridge
