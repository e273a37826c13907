// The handles of one family that are open, so that a call another thread
// may make at any moment (an interrupt from a watchdog) never reaches an
// object being released: the close takes the handle out first, waiting for
// an interrupt already in progress, and an interrupt that comes later finds
// nothing to do.
#pragma once

#include <mutex>
#include <vector>

namespace framebridge {
namespace Api {

class LiveHandles {
public:
    // Records an opened handle; false when memory ran out.
    bool Add(void* handle);
    // Calls `act` with the handle, holding the record's lock, when the
    // handle is open; false (nothing called) when it is not.
    bool WithOpen(void* handle, void (*act)(void* handle));
    // Takes the handle out, once no WithOpen call is using it.
    void Remove(void* handle);

    // The records of the video and reader families; their locks are taken
    // around a fork so the child never inherits one held by another thread.
    static LiveHandles& Videos();
    static LiveHandles& Readers();

    // The library's own type, so no standard-library template over a plain
    // pointer is instantiated for it.
    struct Entry {
        void* handle;
    };

private:
    LiveHandles();
    static void LockAll();
    static void UnlockAll();

    std::mutex lock_;
    std::vector<Entry> open_;
};

}  // namespace Api
}  // namespace framebridge
