// Exact frames by index: the video family against a raw FFmpeg program doing
// the same work (seek to the keyframe the frame needs, decode forward to its
// pts, convert to BGR24), one decoding thread each. Also the sequential
// fbVideoNextFrame loop against the library's low-level loop, and the open
// time of exact mode (the packet scan).
//
// Usage: fb_bench_video CLIP [ROUNDS]
//        fb_bench_video CLIP --open   open times and one decoding pass only
// Prints one "name value" line per measurement; bench/video_run.sh turns
// them into rows of RESULTS.md.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "framebridge.h"
#include "pipelines.h"

namespace {

// Times frame access through the library against a hand-written FFmpeg reader and against the
// low-level decode loop, then prints medians. main draws one list of frame indices and gives it to
// LibRandom and RawRandom in each round, first as a batch and then one by one. LibRandom has to
// run before RawRandom, because it sizes the image buffer from which RawRandom takes its bytes per
// frame. The timed functions return -1 when the clip cannot be opened. Indices are drawn with
// replacement from a fixed seed, so a list may hold repeats.
std::vector<int64_t> RandomIndices(int64_t frames, int count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> pick(0, frames - 1);
    std::vector<int64_t> indices(count);
    for (int64_t& index : indices) index = pick(random);
    return indices;
}

// ---- The raw FFmpeg program ------------------------------------------------

struct RawPacketEntry {
    // Both are in the stream's time base; dts may be AV_NOPTS_VALUE, which Seek checks before
    // using it.
    int64_t pts, dts;
    bool key;
};

// Reaches a frame by decoding on from the current position when that is enough, and by seeking
// otherwise. nextPacket_, lastPts_ and drained_ record that position, so they have to change
// together with the demuxer and decoder they describe.
class RawRandomAccess {
public:
    bool Open(const std::string& path) {
        if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0) return false;
        if (avformat_find_stream_info(format_, nullptr) < 0) return false;
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream_ < 0) return false;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        // The scan, as exact mode does it (not timed here).
        while (av_read_frame(format_, packet_) >= 0) {
            if (packet_->stream_index == stream_) {
                packets_.push_back({packet_->pts, packet_->dts, (packet_->flags & AV_PKT_FLAG_KEY) != 0});
                // Discarded packets stay in packets_, because nextPacket_ counts them as they are
                // read, but they give no displayed frame and so get no index.
                if (!(packet_->flags & AV_PKT_FLAG_DISCARD)) framePts_.push_back(packet_->pts);
            }
            av_packet_unref(packet_);
        }
        // Packets arrive in decoding order. With B-frames the times may come as 0, 3, 1, 2; after
        // sorting, an index means a place in display order.
        std::sort(framePts_.begin(), framePts_.end());
        const AVCodecParameters* parameters = format_->streams[stream_]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
        codec_ = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec_, parameters);
        codec_->thread_count = 1;
        if (avcodec_open2(codec_, decoder, nullptr) < 0) return false;
        // The scan left the demuxer at the end of the file. Seek also flushes the decoder, so it
        // must come after avcodec_open2.
        return Seek(0);
    }
    // The FFmpeg release calls accept null pointers, so an object whose Open stopped halfway can
    // be destroyed too.
    ~RawRandomAccess() {
        sws_freeContext(scaler_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
    }
    int64_t Frames() const { return static_cast<int64_t>(framePts_.size()); }

    // index must lie in 0 to Frames() - 1, and buffer must hold one packed BGR24 image. Frames
    // before the target are decoded and dropped without conversion. False means a failed seek or
    // conversion, or a target the decoder did not deliver.
    bool FrameAt(int64_t index, uint8_t* buffer) {
        const int64_t target = framePts_[index];
        // The loop has no early exit: the last keyframe in file order at or before the target
        // wins, and packet 0 is used when none qualifies.
        size_t key = 0;
        for (size_t i = 0; i < packets_.size(); ++i)
            if (packets_[i].key && packets_[i].pts <= target) key = i;
        // Finds the next keyframe still unread. With keyframes at packets 0, 30 and 60 and
        // nextPacket_ at 10, it is 30. Later targets that need keyframe 0 or 30 are reached by
        // decoding on; one that needs 60 gets a seek, which skips the packets between.
        size_t nextKey = nextPacket_;
        while (nextKey < packets_.size() && !packets_[nextKey].key) ++nextKey;
        // A target equal to lastPts_ also seeks, since that frame has already left the decoder. A
        // drained decoder takes no packets until Seek flushes it.
        const bool forward = target > lastPts_ && key <= nextKey && !drained_;
        if (!forward && !Seek(key)) return false;
        for (;;) {
            // Asks for a frame before reading more, so frames left in the decoder by the previous
            // call come out first. AVERROR(EAGAIN) falls through to the next packet.
            const int got = avcodec_receive_frame(codec_, frame_);
            if (got == 0) {
                lastPts_ = frame_->best_effort_timestamp;
                if (lastPts_ == target) return Convert(buffer);
                // Frames come out in display order, so a later time means the target will not
                // appear any more.
                if (lastPts_ > target) return false;
                continue;
            }
            if (got == AVERROR_EOF) return false;
            if (drained_) return false;
            if (av_read_frame(format_, packet_) < 0) {
                // A null packet starts draining, which makes the decoder hand over the frames it
                // was still holding.
                avcodec_send_packet(codec_, nullptr);
                drained_ = true;
                continue;
            }
            if (packet_->stream_index == stream_) {
                // Counts video packets only, to stay in step with the positions in packets_.
                ++nextPacket_;
                avcodec_send_packet(codec_, packet_);
            }
            av_packet_unref(packet_);
        }
    }

private:
    // key is a position in packets_. lastPts_ goes back to INT64_MIN so that the next target
    // counts as lying ahead, and nextPacket_ is set on the basis that the next video packet read
    // is packets_[key].
    bool Seek(size_t key) {
        avcodec_flush_buffers(codec_);
        drained_ = false;
        lastPts_ = INT64_MIN;
        // MP4 seeks by presentation time, the others by decoding time.
        const bool byPts = (format_->iformat->flags & AVFMT_SEEK_TO_PTS) ||
                           packets_[key].dts == AV_NOPTS_VALUE;
        const int64_t when = byPts ? packets_[key].pts : packets_[key].dts;
        if (av_seek_frame(format_, stream_, when, AVSEEK_FLAG_BACKWARD) < 0) return false;
        nextPacket_ = key;
        return true;
    }
    bool Convert(uint8_t* buffer) {
        // The scaler is built from the first frame and reused, so it fits only while the size and
        // pixel format stay the same.
        if (!scaler_)
            scaler_ = sws_getContext(frame_->width, frame_->height,
                                     static_cast<AVPixelFormat>(frame_->format), frame_->width,
                                     frame_->height, AV_PIX_FMT_BGR24, SWS_FAST_BILINEAR, nullptr,
                                     nullptr, nullptr);
        uint8_t* planes[4];
        int lines[4];
        // Alignment 1 means rows without padding: a 1920x1080 image takes 1920 * 3 * 1080 =
        // 6220800 bytes.
        av_image_fill_arrays(planes, lines, buffer, AV_PIX_FMT_BGR24, frame_->width, frame_->height, 1);
        return sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, lines) > 0;
    }

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* scaler_ = nullptr;
    int stream_ = -1;
    std::vector<RawPacketEntry> packets_;
    std::vector<int64_t> framePts_;
    size_t nextPacket_ = 0;
    int64_t lastPts_ = INT64_MIN;
    bool drained_ = false;
};

// ---- Timed jobs ------------------------------------------------------------

double LibRandom(const std::string& path, const std::vector<int64_t>& indices, bool batch,
                 std::vector<uint8_t>& images) {
    void* video = nullptr;
    if (fbVideoOpen(path.c_str(), "threads=1", &video) != 0) return -1;
    fbVideoSetOutput(video, FB_PIXEL_CODE_BGR24, 0, 0, 0);
    const int64_t size = fbVideoBufferSize(video);
    // Sized before the clock starts, so allocation is not in the measured time.
    images.resize(static_cast<size_t>(size) * indices.size());
    const double start = NowSeconds();
    bool ok = true;
    if (batch) {
        ok = fbVideoFramesAtIndices(video, indices.data(), static_cast<int32_t>(indices.size()),
                                    images.data(), size, nullptr) == 0;
    } else {
        for (size_t k = 0; k < indices.size() && ok; ++k)
            ok = fbVideoFrameAtIndex(video, indices[k], images.data() + k * size, size, nullptr) == 0;
    }
    const double seconds = NowSeconds() - start;
    fbVideoClose(video);
    return ok ? seconds : -1;
}

// images must already be sized for all the indices. Sorting moves positions, not images: indices
// 7, 2, 7 give the order 1, 0, 2, so frame 2 goes to slot 1, frame 7 to slot 0, and slot 2 is
// copied from slot 0.
double RawRandom(const std::string& path, const std::vector<int64_t>& indices, bool sorted,
                 std::vector<uint8_t>& images) {
    RawRandomAccess raw;
    if (!raw.Open(path)) return -1;
    std::vector<size_t> order(indices.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    if (sorted)
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return indices[a] < indices[b]; });
    const size_t frameBytes = images.size() / indices.size();
    const double start = NowSeconds();
    // order.size() is not a valid position, so it marks that no frame has been produced yet.
    size_t previous = order.size();
    for (size_t k : order) {
        // A repeat in the sorted batch is copied, as the library does.
        if (sorted && previous != order.size() && indices[previous] == indices[k]) {
            std::memcpy(images.data() + k * frameBytes, images.data() + previous * frameBytes, frameBytes);
        } else if (!raw.FrameAt(indices[k], images.data() + k * frameBytes)) {
            return -1;
        }
        previous = k;
    }
    return NowSeconds() - start;
}

double LibSequential(const std::string& path, long* frames) {
    void* video = nullptr;
    if (fbVideoOpen(path.c_str(), "threads=1", &video) != 0) return -1;
    std::vector<uint8_t> image(static_cast<size_t>(fbVideoBufferSize(video)));
    const double start = NowSeconds();
    *frames = 0;
    // Any nonzero result ends the loop, so the frame count is the only sign of how far the clip
    // was read.
    while (fbVideoNextFrame(video, image.data(), static_cast<int64_t>(image.size()), nullptr) == 0)
        ++*frames;
    const double seconds = NowSeconds() - start;
    fbVideoClose(video);
    return seconds;
}

// The library's low-level loop: reader, SendPacketWithTime, FillOutBuffer.
double LowLevelSequential(const std::string& path, long* frames) {
    void* reader = nullptr;
    void* decoder = nullptr;
    if (avpOpen(path.c_str(), &reader) != 0) return -1;
    AvpStreamInfo stream{};
    stream.structSize = sizeof stream;
    avpGetStreamInfo(reader, &stream);
    const uint8_t* extradata = nullptr;
    int32_t extradataSize = 0;
    avpGetExtradata(reader, &extradata, &extradataSize);
    CreateEX(&decoder, stream.codecCode);
    SetDecoderThreadCount(&decoder, 1);
    SetExtradataBuffer(&decoder, extradata, extradataSize);
    SetOutFrameFormat(&decoder, 0, FB_PIXEL_CODE_BGR24, 0, 0);
    // Leaves 64 bytes beyond the packed BGR24 image; for 1920x1080 that is 6220800 + 64 = 6220864.
    std::vector<uint8_t> image(static_cast<size_t>(stream.width) * stream.height * 3 + 64);
    AvpPacket packet{};
    packet.structSize = sizeof packet;
    *frames = 0;
    const double start = NowSeconds();
    auto receiveAll = [&] {
        while (ReceiveFrame(&decoder) == 0) {
            FillOutBuffer(&decoder, image.data());
            ++*frames;
        }
    };
    while (avpReadNextVideoPacket(reader, &packet) == 0) {
        while (SendPacketWithTime(&decoder, packet.data, packet.size, packet.pts, packet.dts,
                                  packet.duration, packet.flags) == FB_DECODE_AGAIN)
            receiveAll();
        receiveAll();
    }
    // Without the end-of-stream signal, frames the decoder still holds would be missing from the
    // count and the time.
    SendEndOfStream(&decoder);
    receiveAll();
    const double seconds = NowSeconds() - start;
    FreeDecoder(&decoder);
    avpClose(reader);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fb_bench_video CLIP [ROUNDS]\n");
        return 2;
    }
    const std::string path = argv[1];
    const bool openOnly = argc > 2 && std::strcmp(argv[2], "--open") == 0;
    // atoi gives 0 for text that is not a number, and std::max raises that to one round.
    const int rounds = openOnly ? 1 : argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    // Open time of exact mode (the scan), and of approximate mode.
    for (const char* mode : {"seek_mode=exact", "seek_mode=approximate"}) {
        std::vector<double> opens;
        for (int round = 0; round < rounds; ++round) {
            void* video = nullptr;
            const double start = NowSeconds();
            if (fbVideoOpen(path.c_str(), mode, &video) != 0) return 1;
            opens.push_back(NowSeconds() - start);
            fbVideoClose(video);
        }
        // Prints the part after the equals sign, so the names are open_exact_ms and
        // open_approximate_ms.
        std::printf("open_%s_ms %.2f\n", std::strchr(mode, '=') + 1, Median(opens) * 1e3);
    }
    if (openOnly) {
        long frames = 0;
        const double pass = LowLevelSequential(path, &frames);
        std::printf("decode_pass_s %.3f\ndecode_pass_frames %ld\n", pass, frames);
        return 0;
    }

    // Serves only to learn the frame count; the timed runs open their own readers.
    RawRandomAccess probe;
    if (!probe.Open(path)) return 1;
    const std::vector<int64_t> indices = RandomIndices(probe.Frames(), 100, 2026);
    std::printf("indices ");
    for (size_t k = 0; k < indices.size(); ++k)
        std::printf("%s%lld", k ? "," : "", static_cast<long long>(indices[k]));
    std::printf("\n");
    std::vector<uint8_t> libImages, rawImages;
    std::vector<double> batchRatios, singleRatios, libBatch, libSingle, rawBatch, rawSingle;
    for (int round = 0; round < rounds; ++round) {
        const double lb = LibRandom(path, indices, true, libImages);
        rawImages.assign(libImages.size(), 0);
        const double rb = RawRandom(path, indices, true, rawImages);
        const double ls = LibRandom(path, indices, false, libImages);
        const double rs = RawRandom(path, indices, false, rawImages);
        if (lb < 0 || rb < 0 || ls < 0 || rs < 0) {
            std::fprintf(stderr, "a random-access run failed\n");
            return 1;
        }
        libBatch.push_back(lb);
        rawBatch.push_back(rb);
        libSingle.push_back(ls);
        rawSingle.push_back(rs);
        // Ratios are taken within a round, and the median is taken over them. Times of 1/2, 4/4
        // and 6/3 give 0.5, 1 and 2, so the median is 1, whereas the separate medians 4 and 3
        // would give 1.33. Below 1 the library was faster.
        batchRatios.push_back(lb / rb);
        singleRatios.push_back(ls / rs);
    }
    std::printf("batch_lib_s %.4f\nbatch_raw_s %.4f\nbatch_ratio %.4f\n", Median(libBatch),
                Median(rawBatch), Median(batchRatios));
    std::printf("single_lib_s %.4f\nsingle_raw_s %.4f\nsingle_ratio %.4f\n", Median(libSingle),
                Median(rawSingle), Median(singleRatios));
    // Both buffers hold the last round's one-by-one images here, because those runs overwrote the
    // batch results.
    std::printf("frames_equal %d\n", libImages == rawImages ? 1 : 0);

    std::vector<double> sequentialRatios, videoTimes, lowTimes;
    long videoFrames = 0, lowFrames = 0;
    for (int round = 0; round < rounds; ++round) {
        const double v = LibSequential(path, &videoFrames);
        const double l = LowLevelSequential(path, &lowFrames);
        videoTimes.push_back(v);
        lowTimes.push_back(l);
        // A ratio of times, so above 1 the video family was the slower one.
        sequentialRatios.push_back(v / l);
    }
    std::printf("sequential_video_fps %.1f\nsequential_lowlevel_fps %.1f\nsequential_ratio %.4f\n",
                videoFrames / Median(videoTimes), lowFrames / Median(lowTimes),
                Median(sequentialRatios));
    std::printf("sequential_frames %ld %ld\n", videoFrames, lowFrames);
    return 0;
}
