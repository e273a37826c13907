/*
 * Keeps one record of a live stream's traffic and pictures, and routes FFmpeg's packet-loss log
 * lines to it. The Note calls update totals and two sliding windows under the record's lock;
 * Snapshot trims the windows and derives the rates from what is left. Packets stand in for
 * pictures until the first NotePicture, after which decoded pictures alone feed the picture
 * window. The registry maps a demuxer's address to its record under a separate lock, which Observe
 * takes before the record's own.
 */
#include "reader/live_stats.h"

#include <chrono>
#include <cstring>
#include <map>

#include "platform/platform.h"

namespace framebridge {

namespace {

constexpr int64_t kWindowUs = 1000000;

}  // namespace

int64_t LiveStats::SteadyNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t LiveStats::WallNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Stops at the first entry still inside the window, so entries must be in time order. The edge is
// exclusive: at nowUs 5000000 an arrival at 4000000 goes and one at 4000001 stays.
void LiveStats::Forget(std::deque<Arrival>& window, int64_t nowUs) const {
    while (!window.empty() && window.front().atUs <= nowUs - kWindowUs) window.pop_front();
}

void LiveStats::NoteArrival(int64_t bytes, bool corrupt, int64_t pts, int64_t nowUs) {
    std::lock_guard<std::mutex> guard(lock_);
    if (corrupt) ++damagedPackets_;
    packetWindow_.push_back(Arrival{nowUs, bytes});
    Forget(packetWindow_, nowUs);
    // Without a decoder the pictures are the packets that start a new time:
    // the slices of one picture share it.
    if (!decoded_ && (pts == INT64_MIN || pts != lastPts_)) {
        pictureWindow_.push_back(Arrival{nowUs, 0});
        Forget(pictureWindow_, nowUs);
    }
    lastPts_ = pts;
}

void LiveStats::NoteLost(int64_t packets) {
    if (packets <= 0) return;
    std::lock_guard<std::mutex> guard(lock_);
    lost_ += packets;
}

void LiveStats::NotePicture(int32_t width, int32_t height, bool damaged, int64_t clockUs,
                            int64_t nowUs) {
    std::lock_guard<std::mutex> guard(lock_);
    // The entries so far were guessed from packet times; keeping them would count the same
    // pictures twice in the frame rate.
    if (!decoded_) pictureWindow_.clear();
    decoded_ = true;
    ++pictures_;
    if (damaged) ++damaged_;
    // The first picture is never a change, even when it differs from the size NoteStreamSize
    // declared.
    if (pictures_ > 1 && (width != width_ || height != height_)) ++sizeChanges_;
    width_ = width;
    height_ = height;
    pictureWindow_.push_back(Arrival{nowUs, 0});
    Forget(pictureWindow_, nowUs);
    // Lateness is relative, so the two clocks need no common zero. With a best lag of 100000, a
    // lag of 360000 is 260000 behind and counts as late; 350000 is exactly at the limit and does
    // not. A connection's first timed picture sets the best lag itself.
    if (clockUs != INT64_MIN) {
        const int64_t lag = nowUs - clockUs;
        if (lag < bestLagUs_) bestLagUs_ = lag;
        if (lag - bestLagUs_ > kLateUs) ++late_;
    }
}

void LiveStats::NoteSenderReport(int64_t wallClockUs) {
    std::lock_guard<std::mutex> guard(lock_);
    if (firstReportUs_ == FB_NO_TIME) firstReportUs_ = wallClockUs;
}

bool LiveStats::HasSenderReport() const {
    std::lock_guard<std::mutex> guard(lock_);
    return firstReportUs_ != FB_NO_TIME;
}

void LiveStats::NoteReconnect() {
    std::lock_guard<std::mutex> guard(lock_);
    ++reconnects_;
    // A new connection has a new clock.
    bestLagUs_ = INT64_MAX;
    // Lets the new connection's first packet count as a picture even if its pts equals the last
    // one before the break.
    lastPts_ = INT64_MIN;
}

void LiveStats::NoteDropped(int64_t pictures) {
    std::lock_guard<std::mutex> guard(lock_);
    dropped_ += pictures;
}

void LiveStats::NoteStreamSize(int32_t width, int32_t height) {
    std::lock_guard<std::mutex> guard(lock_);
    if (decoded_) return;
    width_ = width;
    height_ = height;
}

AvpLiveStats LiveStats::Snapshot(int64_t nowUs) const {
    std::lock_guard<std::mutex> guard(lock_);
    Forget(packetWindow_, nowUs);
    Forget(pictureWindow_, nowUs);
    AvpLiveStats stats{};
    stats.structSize = sizeof stats;
    stats.width = width_;
    stats.height = height_;
    stats.sizeChanges = sizeChanges_;
    // These two counters are updated outside the lock, so a snapshot may catch a packet counted
    // whose bytes are not yet added.
    stats.packets = packets_.load(std::memory_order_relaxed);
    stats.bytes = bytes_.load(std::memory_order_relaxed);
    stats.packetsLost = lost_;
    stats.pictures = pictures_;
    stats.latePictures = late_;
    stats.damagedPictures = decoded_ ? damaged_ : damagedPackets_;
    stats.droppedPictures = dropped_;
    stats.reconnects = reconnects_;
    int64_t windowBytes = 0;
    for (const Arrival& arrival : packetWindow_) windowBytes += arrival.bytes;
    // Bytes times 8 is already bits per second because the window is one second: 125000 bytes give
    // 1000000. Another window length would need a division here and for the frame rate.
    stats.bitRate = static_cast<double>(windowBytes) * 8;
    stats.frameRate = static_cast<double>(pictureWindow_.size());
    stats.firstSenderReportUs = firstReportUs_;
    return stats;
}

namespace LiveStatsRegistry {

namespace {

std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

// A fork while another thread holds the lock (a demuxer's log line, a
// reader's open or close) must not leave the child's copy locked for good.
void LockAroundFork() { RegistryLock().lock(); }
void UnlockAfterFork() { RegistryLock().unlock(); }

void GuardForks() {
    static std::once_flag guarded;
    std::call_once(
        guarded, [] { Platform::RunAroundFork(LockAroundFork, UnlockAfterFork, UnlockAfterFork); });
}

std::map<const void*, LiveStats*>& Records() {
    static std::map<const void*, LiveStats*> records;
    return records;
}

// The RTP layer's line for a gap in the sequence numbers it gave up waiting
// for (libavformat/rtpdec.c).
constexpr const char kMissedFormat[] = "RTP: missed %d packets\n";

}  // namespace

// The record is not owned: Detach has to run before it is destroyed. Attaching the same context
// again replaces its record.
void Attach(const void* formatContext, LiveStats* stats) {
    GuardForks();
    std::lock_guard<std::mutex> guard(RegistryLock());
    Records()[formatContext] = stats;
}

void Detach(const void* formatContext) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    Records().erase(formatContext);
}

// Reads the number from a copy, since va_arg would use up the caller's list. The registry lock is
// held through NoteLost, so once Detach returns no log line can still be touching the record.
void Observe(const void* context, const char* format, va_list arguments) {
    if (!context || !format || std::strcmp(format, kMissedFormat) != 0) return;
    va_list copy;
    va_copy(copy, arguments);
    const int missed = va_arg(copy, int);
    va_end(copy);
    std::lock_guard<std::mutex> guard(RegistryLock());
    const auto found = Records().find(context);
    if (found != Records().end()) found->second->NoteLost(missed);
}

}  // namespace LiveStatsRegistry

}  // namespace framebridge
