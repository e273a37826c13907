#include "video/parallel_batch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "convert/base_video_converter.h"
#include "convert/conversion_state.h"
#include "decoder/base_video_decoder.h"
#include "platform/platform.h"
#include "reader/open_options.h"
#include "versioned_struct.h"
#include "video/video_source.h"

namespace framebridge {

namespace {

// The most workers a batch starts, as for decoding threads.
constexpr int32_t kMostWorkers = 64;

int32_t WorkersForCores() {
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores == 0) return 1;  // not known: the owner's own decoder
    return static_cast<int32_t>(std::min<unsigned>(cores, kMostWorkers));
}

}  // namespace

// An index and its place in the request.
struct ParallelBatch::Wanted {
    int64_t index;
    int32_t place;
    bool operator<(const Wanted& other) const {
        return index != other.index ? index < other.index : place < other.place;
    }
};

// Requests [begin, end) of the ascending order, all reached from one
// keyframe.
struct ParallelBatch::Run {
    size_t begin;
    size_t end;
};

// What the workers of one call share: the request, the next run to take,
// and the first failure in ascending order.
class ParallelBatch::Work {
public:
    Work(const std::vector<Wanted>& order, const std::vector<Run>& runs, uint8_t* buffer,
         int64_t frameStride, FbFrameInfo* infos, int64_t imageBytes)
        : order(order),
          runs(runs),
          buffer(buffer),
          frameStride(frameStride),
          infos(infos),
          imageBytes(imageBytes) {}

    // The next run for a worker; false when none is left or every run left
    // lies after a failure, whose frames would not change the answer.
    bool Take(size_t* run) {
        *run = nextRun_.fetch_add(1);
        return *run < runs.size() && *run < failedRun_.load();
    }
    // `reached`: the frame's index took its turn (reached, or damaged), as
    // the position the owner's next frame goes on from.
    void Fail(size_t run, size_t at, int32_t code, bool reached) {
        std::lock_guard<std::mutex> guard(lock_);
        if (at >= failedAt_) return;
        failedAt_ = at;
        failure_ = code;
        failureReached_ = reached;
        failedRun_.store(run);
    }
    bool Failed(size_t* at, int32_t* code, bool* reached) {
        std::lock_guard<std::mutex> guard(lock_);
        *at = failedAt_;
        *code = failure_;
        *reached = failureReached_;
        return failedAt_ != SIZE_MAX;
    }

    const std::vector<Wanted>& order;
    const std::vector<Run>& runs;
    uint8_t* const buffer;
    const int64_t frameStride;
    FbFrameInfo* const infos;
    const int64_t imageBytes;

private:
    std::atomic<size_t> nextRun_{0};
    std::atomic<size_t> failedRun_{SIZE_MAX};
    std::mutex lock_;
    size_t failedAt_ = SIZE_MAX;
    int32_t failure_ = FB_VIDEO_OK;
    bool failureReached_ = false;
};

void ParallelBatch::SourceClose::operator()(VideoSource* source) const {
    VideoSource::Close(source);
}

ParallelBatch::~ParallelBatch() = default;

void ParallelBatch::Interrupt() {
    std::lock_guard<std::mutex> guard(lock_);
    interrupted_ = true;
    for (const SourcePtr& worker : singles_) worker->Interrupt();
    if (framed_) framed_->Interrupt();
}

void ParallelBatch::ForgetInherited() {
    const unsigned generation = Platform::ProcessGeneration();
    std::vector<SourcePtr> inherited;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (SourcePtr& worker : singles_)
            if (worker->generation_ != generation) inherited.push_back(std::move(worker));
        singles_.erase(std::remove(singles_.begin(), singles_.end(), nullptr), singles_.end());
        if (framed_ && framed_->generation_ != generation) inherited.push_back(std::move(framed_));
    }
    // Closed outside the lock; in the child Close leaves what they hold alone.
}

ParallelBatch::SourcePtr ParallelBatch::MakeWorker(VideoSource& owner, int32_t decodingThreads) {
    OpenOptions options;
    std::string problem;
    if (ParseOpenOptions(owner.optionText_.c_str(), OptionKeys::Video, &options, &problem) !=
        OptionsResult::Ok)
        return nullptr;
    options.threads = decodingThreads;
    AvpReader* opened = nullptr;
    const int32_t result = owner.OpenReader(options.reader, &opened);
    std::unique_ptr<AvpReader> reader(opened);
    if (result != FB_READER_OK || !reader) return nullptr;
    SourcePtr worker(new (std::nothrow) VideoSource(owner.index_));
    if (!worker) return nullptr;
    worker->reader_ = std::move(reader);
    if (VideoSource::MakeDecoder(*worker->reader_, options, &worker->decoder_) != FB_VIDEO_OK)
        return nullptr;
    worker->generation_ = owner.generation_;
    worker->path_ = owner.path_;
    worker->block_ = owner.block_;
    worker->blockSize_ = owner.blockSize_;
    worker->fromMemory_ = owner.fromMemory_;
    worker->optionText_ = owner.optionText_;
    worker->mode_ = owner.mode_;
    worker->live_ = owner.live_;
    worker->indexed_ = owner.indexed_;
    worker->firstWidth_ = owner.firstWidth_;
    worker->firstHeight_ = owner.firstHeight_;
    worker->firstPts_ = owner.firstPts_;
    worker->decodedCount_ = owner.decodedCount_;
    // A new reader stands before the first packet, as the owner's rewind
    // after its open left it.
    return worker;
}

VideoSource* ParallelBatch::Worker(VideoSource& owner, size_t which, int32_t decodingThreads) {
    const bool framed = decodingThreads != 1;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (framed && framed_ && framedThreads_ == decodingThreads) return framed_.get();
        if (!framed && which < singles_.size()) return singles_[which].get();
        if (interrupted_) return nullptr;
    }
    // Opened outside the lock: an Interrupt meanwhile must not wait for an
    // open.
    SourcePtr made = MakeWorker(owner, decodingThreads);
    if (!made) return nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    if (interrupted_) made->Interrupt();
    VideoSource* worker = made.get();
    if (framed) {
        std::swap(framed_, made);  // an earlier one is closed on return
        framedThreads_ = decodingThreads;
    } else {
        singles_.push_back(std::move(made));
    }
    return worker;
}

void ParallelBatch::Follow(VideoSource& owner, VideoSource& worker) {
    // The owner's output as it stands: flags that alone changed take effect
    // at the next delivery, as on the owner.
    ConversionState& mine = worker.Decoder().Conversion();
    const ConversionState& theirs = owner.Decoder().Conversion();
    if (mine.Request().scalerFlags != theirs.Request().scalerFlags) mine.ReplaceConverter(nullptr);
    mine.InheritOutput(theirs);
}

void ParallelBatch::Serve(VideoSource& worker, Work& work) {
    size_t run = 0;
    while (work.Take(&run)) {
        const Run& requests = work.runs[run];
        size_t at = requests.begin;
        try {
            for (; at < requests.end; ++at) {
                const Wanted& wanted = work.order[at];
                uint8_t* target = work.buffer + wanted.place * work.frameStride;
                FbFrameInfo* info = work.infos ? &work.infos[wanted.place] : nullptr;
                if (at > requests.begin && work.order[at - 1].index == wanted.index) {
                    // A repeat: copied, as the owner's own batch does.
                    const int32_t previous = work.order[at - 1].place;
                    std::memcpy(target, work.buffer + previous * work.frameStride,
                                static_cast<size_t>(work.imageBytes));
                    if (info) WriteVersioned(info, work.infos[previous]);
                    continue;
                }
                const int32_t reached = worker.AfterInterrupt(worker.ReachIndex(wanted.index));
                if (reached != FB_VIDEO_OK) {
                    work.Fail(run, at, reached, reached == FB_VIDEO_DAMAGED_FRAME);
                    return;
                }
                const int32_t delivered = worker.Deliver(target, info);
                if (delivered != FB_VIDEO_OK) {
                    work.Fail(run, at, delivered, true);
                    return;
                }
            }
        } catch (...) {
            // Memory ran out inside FFmpeg's or the library's allocations.
            work.Fail(run, std::min(at, requests.end - 1), FB_VIDEO_NO_MEMORY, false);
            return;
        }
    }
}

int32_t ParallelBatch::Deliver(VideoSource& owner, const int64_t* indices, int32_t count,
                               uint8_t* buffer, int64_t frameStride, FbFrameInfo* infos) {
    if (owner.batchThreads_ == 1 || count == 0) return kNotTaken;
    // Workers need the index's times to place their frames, and a reader
    // of their own: the host's callbacks are called on its handle's thread
    // only, and keyframes-only delivery is the owner's own rule.
    if (owner.mode_ != SeekMode::Exact || !owner.indexed_ || owner.live_ ||
        owner.Decoder().IsCuda() || owner.fromCallbacks_ || owner.keyframesOnly_)
        return kNotTaken;
    const int32_t threads = owner.batchThreads_ == 0 ? WorkersForCores() : owner.batchThreads_;
    if (threads <= 1) return kNotTaken;

    std::vector<Wanted> order;
    order.reserve(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) order.push_back(Wanted{indices[k], k});
    std::sort(order.begin(), order.end());
    const FrameIndex& index = owner.index_;
    std::vector<Run> runs;
    size_t runKeyframe = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        const int64_t pts = index.FramePts(static_cast<size_t>(order[i].index));
        size_t keyframe = index.SeekPointFor(pts);
        // Frames before every keyframe are reached from the first packet.
        if (index.Packet(keyframe).pts > pts) keyframe = 0;
        if (runs.empty() || keyframe != runKeyframe) {
            runs.push_back(Run{i, i});
            runKeyframe = keyframe;
        }
        runs.back().end = i + 1;
    }

    if (!owner.batch_) {
        std::unique_ptr<ParallelBatch> made(new ParallelBatch());
        std::lock_guard<std::mutex> guard(owner.readerLock_);
        made->interrupted_ = owner.interrupted_.load();
        owner.batch_ = std::move(made);
    }
    ParallelBatch& batch = *owner.batch_;
    batch.ForgetInherited();
    // A batch inside one run has nothing to spread: one decoder with
    // frame threads decodes it (0: FFmpeg's choice).
    const bool oneRun = runs.size() == 1;
    const size_t wanted = oneRun ? 1 : std::min(runs.size(), static_cast<size_t>(threads));
    const int32_t decodingThreads = oneRun ? owner.batchThreads_ : 1;

    // Each worker starts as soon as it is there, so the first ones decode
    // while later ones open; runs are taken in turn, so an early worker
    // takes more of them.
    Work work(order, runs, buffer, frameStride, infos, owner.BufferSize());
    // No reserve(): not templated on the lambda, it would be exported from
    // the shared library where the compiler keeps it out of line.
    std::vector<std::thread> started;
    VideoSource* first = nullptr;
    for (size_t w = 0; w < wanted; ++w) {
        // Nothing may leave this loop by an exception while workers run.
        try {
            VideoSource* worker = batch.Worker(owner, w, decodingThreads);
            if (!worker) break;  // the workers there take every run between them
            Follow(owner, *worker);
            if (!first) first = worker;
            // A lambda, whose type has no linkage: the thread's state is not
            // exported from the shared library.
            started.emplace_back([worker, &work] { Serve(*worker, work); });
        } catch (...) {
            break;  // no memory or no thread left for another worker
        }
    }
    if (!first) return kNotTaken;
    if (started.empty()) Serve(*first, work);
    for (std::thread& thread : started) thread.join();

    // The owner's position goes on as after its own batch: after the last
    // index that took its turn.
    owner.resume_.reset();
    size_t failedAt = 0;
    int32_t failure = FB_VIDEO_OK;
    bool reached = false;
    if (!work.Failed(&failedAt, &failure, &reached)) {
        owner.nextIndex_ = order.back().index + 1;
        return FB_VIDEO_OK;
    }
    if (reached)
        owner.nextIndex_ = order[failedAt].index + 1;
    else if (failedAt > 0)
        owner.nextIndex_ = order[failedAt - 1].index + 1;
    return failure;
}

}  // namespace framebridge
