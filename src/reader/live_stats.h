// The counters behind AvpLiveStats: what a live handle received, lost and
// decoded, kept by whichever thread reads or decodes and read by the host at
// any time. One record may outlive many demuxers (a reconnecting source
// hands its record to each new reader), so the loss lines FFmpeg's RTP layer
// prints are found through a registry of the demuxers now feeding a record.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <mutex>

#include "framebridge.h"

namespace framebridge {

class LiveStats {
public:
    // A picture arriving this much later behind its own clock than the most
    // punctual one of its connection counts as late.
    static constexpr int64_t kLateUs = 250000;

    // Every packet read: two counters, no lock, so a file read at full
    // speed pays next to nothing.
    void CountPacket(int64_t bytes) {
        packets_.fetch_add(1, std::memory_order_relaxed);
        bytes_.fetch_add(bytes, std::memory_order_relaxed);
    }
    // A live source's packet besides: the rates and the damage.
    void NoteArrival(int64_t bytes, bool corrupt, int64_t pts, int64_t nowUs);
    void NoteLost(int64_t packets);
    // `clockUs`: the picture's time on the stream's clock in microseconds
    // (INT64_MIN unknown); it judges lateness.
    void NotePicture(int32_t width, int32_t height, bool damaged, int64_t clockUs, int64_t nowUs);
    void NoteSenderReport(int64_t wallClockUs);
    void NoteReconnect();
    void NoteDropped(int64_t pictures);
    // The stream's declared size, for a record no decoder feeds.
    void NoteStreamSize(int32_t width, int32_t height);
    bool HasSenderReport() const;

    AvpLiveStats Snapshot(int64_t nowUs) const;

    // Microseconds on a steady clock, the `nowUs` of the calls above.
    static int64_t SteadyNowUs();
    static int64_t WallNowUs();

private:
    struct Arrival {
        int64_t atUs;
        int64_t bytes;
    };
    void Forget(std::deque<Arrival>& window, int64_t nowUs) const;

    mutable std::mutex lock_;
    std::atomic<int64_t> packets_{0}, bytes_{0};
    int64_t lost_ = 0, damagedPackets_ = 0;
    int64_t pictures_ = 0, late_ = 0, damaged_ = 0, dropped_ = 0, reconnects_ = 0;
    int32_t width_ = 0, height_ = 0;
    int64_t sizeChanges_ = 0;
    int64_t firstReportUs_ = FB_NO_TIME;
    int64_t bestLagUs_ = INT64_MAX;  // of this connection
    int64_t lastPts_ = INT64_MIN;
    bool decoded_ = false;  // pictures are counted: the frame rate is theirs
    mutable std::deque<Arrival> packetWindow_;
    mutable std::deque<Arrival> pictureWindow_;
};

// Which LiveStats a demuxer's log lines count for.
namespace LiveStatsRegistry {

void Attach(const void* formatContext, LiveStats* stats);
void Detach(const void* formatContext);
// Called for every FFmpeg log message before any level filter: counts the
// RTP layer's "missed N packets" against the demuxer that printed it.
void Observe(const void* context, const char* format, va_list arguments);

}  // namespace LiveStatsRegistry

}  // namespace framebridge
