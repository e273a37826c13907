// The live side of a video handle: statistics, reconnecting, and
// newest-frame mode's reader thread.
#include <chrono>
#include <new>
#include <string>
#include <utility>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

#include "convert/frame_output.h"
#include "decoder/base_video_decoder.h"
#include "platform/platform.h"
#include "versioned_struct.h"
#include "video/video_source.h"

namespace framebridge {

namespace {

// What a reconnecting source answers by opening again.
bool SessionLost(int32_t videoResult) {
    return videoResult == FB_VIDEO_OUT_OF_RANGE || videoResult == FB_VIDEO_READ_ERROR ||
           videoResult == FB_VIDEO_DEADLINE;
}

int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 since)
        .count();
}

}  // namespace

int32_t VideoSource::StartLive(const OpenOptions& options) {
    if (!live_) return FB_VIDEO_OK;
    timeoutMs_ = options.reader.timeoutMs;
    liveCodec_ = reader_->VideoStream()->codecpar->codec_id;
    liveTimes_.emplace(reader_->VideoStream()->time_base);
    RecordLiveInfo();
    // The first picture, decoded by the open, waits for the first delivery.
    if (holding_ && hasFrame_) NoteLivePicture();
    if (options.reconnect) {
        reconnect_ = true;
        backoff_.emplace(options.reconnectMaxMs);
    }
    if (!options.newestFrame) return FB_VIDEO_OK;
    newestFrame_ = true;
    pump_.reset(new (std::nothrow) NewestFramePump());
    if (!pump_) return FB_VIDEO_NO_MEMORY;
    if (!pump_->Start([this](HeldPicture& into) { return CaptureNewest(into); })) {
        pump_.reset();
        return FB_VIDEO_NO_MEMORY;
    }
    return FB_VIDEO_OK;
}

void VideoSource::StopLive() {
    if (!pump_) return;
    pump_->Stop([this] {
        stopping_.store(true);
        abandonOpens_.store(true);
        reconnectWait_.Cut();
        std::lock_guard<std::mutex> guard(readerLock_);
        if (reader_) reader_->Interrupt();
    });
    pump_.reset();
}

void VideoSource::InterruptLive() {
    abandonOpens_.store(true);
    reconnectWait_.Cut();
    if (pump_) pump_->Interrupt();
}

// A forked child has no reader thread: the pump (whose lock the parent's
// thread may have held at the fork) and the statistics it fed are left
// allocated, never touched again.
void VideoSource::AbandonLive() {
    static_cast<void>(pump_.release());
    static_cast<void>(stats_.release());
}

AvpLiveStats VideoSource::LiveStatsNow() const {
    return stats_->Snapshot(LiveStats::SteadyNowUs());
}

void VideoSource::RecordLiveInfo() {
    const AvpStreamInfo info = reader_->StreamInfo();
    std::lock_guard<std::mutex> guard(liveInfoLock_);
    liveInfo_ = info;
}

AvpStreamInfo VideoSource::LiveStreamInfo() const {
    std::lock_guard<std::mutex> guard(liveInfoLock_);
    return liveInfo_;
}

// ---- Reconnecting ---------------------------------------------------------

int32_t VideoSource::ReadReconnecting() {
    if (reconnectEnd_ != FB_VIDEO_OK) return reconnectEnd_;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (!disconnected_ && !sessionLost_) {
            const int read = reader_->AdvanceToNextPacket();
            if (read >= 0) {
                ++nextPacket_;
                return FB_VIDEO_OK;
            }
            const int32_t failed = VideoResultOfReader(reader_->ReadFailure(read));
            if (interrupted_.load() || stopping_.load()) return FB_VIDEO_DEADLINE;
            if (!SessionLost(failed)) return failed;
            // The decoder gives up the pictures it still holds, as at an end
            // (DecodeLive then asks for the next session).
            drainingSession_ = true;
            return FB_VIDEO_OUT_OF_RANGE;
        }
        sessionLost_ = false;
        // The host's call waits no longer than its timeout in all; the
        // reader thread of newest-frame mode waits as long as it takes.
        int32_t budget = 0;
        if (!newestFrame_ && timeoutMs_ > 0) {
            const int64_t left = timeoutMs_ - ElapsedMs(start);
            if (left <= 0) return FB_VIDEO_DEADLINE;
            budget = static_cast<int32_t>(left);
        }
        const int32_t reconnected = Reconnect(budget);
        if (reconnected != FB_VIDEO_OK && reconnected != FB_VIDEO_DEADLINE)
            reconnectEnd_ = reconnected;
        if (reconnected != FB_VIDEO_OK) return reconnected;
    }
}

int32_t VideoSource::Reconnect(int32_t budgetMs) {
    const auto start = std::chrono::steady_clock::now();
    if (!disconnected_) {
        // The old session is closed whole (an RTSP TEARDOWN) before the new
        // one is set up, so the two never share a connection's sequence.
        std::lock_guard<std::mutex> guard(readerLock_);
        reader_.reset();
        disconnected_ = true;
    }
    for (;;) {
        if (interrupted_.load() || stopping_.load()) return FB_VIDEO_DEADLINE;
        const int32_t wait = backoff_->NextWaitMs();
        if (budgetMs > 0 && ElapsedMs(start) + wait > budgetMs) {
            // The wait is spent in this call as far as it goes; the next try
            // comes in a later one.
            const int64_t left = budgetMs - ElapsedMs(start);
            if (left > 0) reconnectWait_.WaitMs(static_cast<int32_t>(left));
            return FB_VIDEO_DEADLINE;
        }
        if (!reconnectWait_.WaitMs(wait)) return FB_VIDEO_DEADLINE;
        OpenOptions options;
        std::string problem;
        if (ParseOpenOptions(optionText_.c_str(), OptionKeys::Video, &options, &problem) !=
            OptionsResult::Ok)
            return FB_VIDEO_BAD_ARGUMENT;
        // The decoder lost its references with the old session: the new one
        // is decoded from its first keyframe.
        options.reader.startAtKeyframe = true;
        options.reader.abandon = &abandonOpens_;
        AvpReader* opened = nullptr;
        const int32_t result = OpenReader(options.reader, &opened);
        std::unique_ptr<AvpReader> reader(opened);
        if (result == FB_READER_OK && reader->VideoStream()->codecpar->codec_id != liveCodec_)
            return FB_VIDEO_CANNOT_OPEN;  // another camera answers at this address
        if (result == FB_READER_OK) {
            reader->CountInto(stats_.get());
            {
                std::lock_guard<std::mutex> guard(readerLock_);
                reader_ = std::move(reader);
                if (interrupted_.load() || stopping_.load()) reader_->Interrupt();
            }
            disconnected_ = false;
            // The new session's pictures do not refer to the old one's.
            Decoder().Flush();
            stats_->NoteReconnect();
            liveTimes_->NewSession();
            reconnectedPending_ = true;
            RecordLiveInfo();
            return FB_VIDEO_OK;
        }
        // The reader's codes of an open are the video family's numbers.
        if (interrupted_.load() || stopping_.load()) return FB_VIDEO_DEADLINE;
        if (NoRetryMends(result)) return result;
    }
}

// ---- Pictures -------------------------------------------------------------

void VideoSource::NoteLivePicture() {
    const AVFrame* frame = Decoder().Picture().frame;
    const FbFrameInfo& info = Decoder().LastFrameInfo();
    const bool damaged =
        frame && (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0);
    const AVRational timeBase = reader_->VideoStream()->time_base;
    const int64_t clockUs = lastPts_ == AV_NOPTS_VALUE
                                ? INT64_MIN
                                : av_rescale_q(lastPts_, timeBase, AVRational{1, 1000000});
    stats_->NotePicture(info.width, info.height, damaged, clockUs, LiveStats::SteadyNowUs());
    // Only a reconnecting source joins sessions into one clock; any other
    // live source reports its pictures' own times, as it always has.
    livePts_ = reconnect_ ? liveTimes_->Map(lastPts_, timeBase, FramePeriod()) : lastPts_;
    liveReconnected_ = reconnectedPending_;
    reconnectedPending_ = false;
    // A session that delivers starts the waits of the next outage afresh.
    if (backoff_) backoff_->Reset();
}

int32_t VideoSource::DecodeLive() {
    int32_t decoded = DecodeNext();
    if (decoded == FB_VIDEO_OUT_OF_RANGE && drainingSession_) {
        // Every picture of the lost session is out: decoding starts again
        // with the next session.
        drainingSession_ = false;
        sessionLost_ = true;
        ResetDecoding();
        decoded = DecodeNext();
    }
    if (decoded == FB_VIDEO_OK) NoteLivePicture();
    return decoded;
}

void VideoSource::DescribeLive(FbFrameInfo* described) const {
    described->pts = livePts_;
    described->reconnected = liveReconnected_ ? 1 : 0;
}

// ---- Newest-frame mode ----------------------------------------------------

// On the reader thread: the next picture, with its own reference.
int32_t VideoSource::CaptureNewest(HeldPicture& into) {
    if (!(holding_ && hasFrame_)) {
        const int32_t decoded = DecodeLive();
        if (decoded != FB_VIDEO_OK) return decoded;
    }
    holding_ = false;
    into.shape = Decoder().Picture();
    into.frame.reset(av_frame_clone(into.shape.frame));
    if (!into.frame) return FB_VIDEO_NO_MEMORY;
    into.info = CurrentFrameInfo();
    DescribeLive(&into.info);
    return FB_VIDEO_OK;
}

int32_t VideoSource::NextNewestFrame(uint8_t* buffer, int64_t bufferSize, FbFrameInfo* info) {
    const int32_t checked = CheckDelivery(buffer, bufferSize, info);
    if (checked != FB_VIDEO_OK) return checked;
    if (generation_ != Platform::ProcessGeneration()) {
        // A forked child: the reader thread stayed in the parent. The child
        // opens the source again and starts a thread of its own.
        if (interrupted_.load()) return FB_VIDEO_DEADLINE;
        AbandonLive();
        stats_.reset(new (std::nothrow) LiveStats());
        if (!stats_) return FB_VIDEO_NO_MEMORY;
        const int32_t reopened = Reopen();
        if (reopened != FB_VIDEO_OK) return reopened;
        resume_.reset();
    }
    if (!pump_) {
        pump_.reset(new (std::nothrow) NewestFramePump());
        if (!pump_ || !pump_->Start([this](HeldPicture& into) { return CaptureNewest(into); })) {
            pump_.reset();
            return FB_VIDEO_NO_MEMORY;
        }
    }
    HeldPicture picture;
    int64_t dropped = 0;
    const int32_t taken = pump_->Take(&picture, timeoutMs_, &dropped);
    if (taken != FB_VIDEO_OK) return taken;
    stats_->NoteDropped(dropped);
    if (FillOutBuffer(Decoder().Conversion(), picture.Shape(), buffer) != FB_OUTPUT_OK)
        return FB_VIDEO_DECODE_FAILED;
    if (info) {
        picture.info.framesDropped = static_cast<int32_t>(dropped);
        WriteVersioned(info, picture.info);
    }
    return FB_VIDEO_OK;
}

}  // namespace framebridge
