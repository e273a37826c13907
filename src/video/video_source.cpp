#include "video/video_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include "convert/base_video_converter.h"
#include "convert/conversion_state.h"
#include "convert/frame_output.h"
#include "convert/pixel_format_codes.h"
#include "decoder/base_video_decoder.h"
#include "decoder/decoder_factory.h"
#include "decoder/gpu_video_decoder.h"
#include "platform/platform.h"
#include "video/parallel_batch.h"
#include "versioned_struct.h"

namespace framebridge {

namespace {

// Approximate mode decodes forward rather than seeking when the target lies
// at most this many frame periods ahead: without an index the next keyframe
// is not known.
constexpr int64_t kApproximateForwardFrames = 30;
// Frames decoded past a wanted time before it counts as damaged: a decoder
// that lost track of its reordering after damage may still hand the picture
// out late, within its picture buffer's depth.
constexpr int kDamagedLookahead = 16;

bool NeedsLeadingPictureCheck(AVCodecID codec) { return codec == AV_CODEC_ID_HEVC; }

// Codecs whose decoders leave out non-reference pictures at
// AVDISCARD_NONREF and whose other pictures decode the same without them.
bool HonoursNonReferenceDiscard(AVCodecID codec) {
    return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC || codec == AV_CODEC_ID_MPEG4;
}

// libswscale's scaling methods (exactly one is chosen) and the option flags
// a host may add to one.
constexpr int32_t kScalerMethods = SWS_FAST_BILINEAR | SWS_BILINEAR | SWS_BICUBIC | SWS_X |
                                   SWS_POINT | SWS_AREA | SWS_BICUBLIN | SWS_GAUSS | SWS_SINC |
                                   SWS_LANCZOS | SWS_SPLINE;
constexpr int32_t kScalerOptions = SWS_PRINT_INFO | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP |
                                   SWS_DIRECT_BGR | SWS_ACCURATE_RND | SWS_BITEXACT |
                                   SWS_ERROR_DIFFUSION;

bool AcceptableScalerFlags(int32_t flags) {
    if (flags <= 0) return true;  // the library chooses
    const int32_t method = flags & kScalerMethods;
    const bool oneMethod = method != 0 && (method & (method - 1)) == 0;
    return oneMethod && (flags & ~(kScalerMethods | kScalerOptions)) == 0;
}

// A positioning answer of the reader: a place no way reached holds no frame
// that can be decoded.
int32_t VideoResultOfSeek(int32_t readerResult) {
    return readerResult == FB_READER_SEEK_FAILED ? FB_VIDEO_DECODE_FAILED
                                                 : VideoResultOfReader(readerResult);
}

// Places a packet read after a seek by the scan's index.
class IndexLocator final : public PacketLocator {
public:
    explicit IndexLocator(const FrameIndex& index) : index_(index) {}
    std::optional<size_t> Locate(const AVPacket& packet) const override {
        return index_.Locate(packet);
    }

private:
    const FrameIndex& index_;
};

}  // namespace

int32_t VideoResultOfReader(int32_t readerResult) {
    switch (readerResult) {
        // The conditions both families share have the same numbers.
        case FB_READER_OK:
        case FB_READER_NO_MEMORY:
        case FB_READER_READ_ERROR:
        case FB_READER_DEADLINE:
        case FB_READER_UNKNOWN_OPTION:
        case FB_READER_NOT_FOUND:
        case FB_READER_UNREACHABLE:
        case FB_READER_UNAUTHORIZED:
        case FB_READER_NOT_MEDIA:
        case FB_READER_NO_VIDEO:
        case FB_READER_NOT_A_FILE:
        case FB_READER_PACKET_TOO_LARGE:
        case FB_READER_NO_VIDEO_DATA: return readerResult;
        // The reader's end of the stream is the end of the video.
        case FB_READER_READ_FAILED: return FB_VIDEO_OUT_OF_RANGE;
        case FB_READER_NO_SUCH_STREAM: return FB_VIDEO_NO_SUCH_STREAM;
        default: return FB_VIDEO_CANNOT_OPEN;
    }
}

int32_t VideoSource::Open(const char* path, const uint8_t* block, int64_t size, bool fromMemory,
                          const char* optionText, VideoSource** out) {
    *out = nullptr;
    std::unique_ptr<VideoSource> video(new (std::nothrow) VideoSource());
    if (!video) return FB_VIDEO_NO_MEMORY;
    video->fromMemory_ = fromMemory;
    video->block_ = block;
    video->blockSize_ = size;
    if (!fromMemory && path) video->path_ = path;
    return OpenMade(std::move(video), optionText, out);
}

int32_t VideoSource::OpenCallbacks(const FbIoCallbacks& io, const char* optionText,
                                   VideoSource** out) {
    *out = nullptr;
    std::unique_ptr<VideoSource> video(new (std::nothrow) VideoSource());
    if (!video) return FB_VIDEO_NO_MEMORY;
    video->io_ = io;
    video->fromCallbacks_ = true;
    return OpenMade(std::move(video), optionText, out);
}

int32_t VideoSource::OpenReader(const ReaderSettings& settings, AvpReader** reader) const {
    if (fromCallbacks_) return AvpReader::OpenCallbacks(io_, settings, reader);
    return AvpReader::Open(fromMemory_ ? nullptr : path_.c_str(), block_, blockSize_, fromMemory_,
                           settings, reader);
}

int32_t VideoSource::OpenMade(std::unique_ptr<VideoSource> video, const char* optionText,
                              VideoSource** out) {
    OpenOptions options;
    std::string problem;
    const OptionsResult parsed =
        ParseOpenOptions(optionText, OptionKeys::Video, &options, &problem);
    if (parsed == OptionsResult::NoMemory) return FB_VIDEO_NO_MEMORY;
    if (parsed == OptionsResult::Malformed) {
        Platform::WriteDiagnostic("framebridge: malformed video option '%s'\n", problem.c_str());
        return FB_VIDEO_BAD_ARGUMENT;
    }

    video->generation_ = Platform::ProcessGeneration();
    if (optionText) video->optionText_ = optionText;
    AvpReader* reader = nullptr;
    int32_t result = VideoResultOfReader(video->OpenReader(options.reader, &reader));
    video->reader_.reset(reader);
    // The scan and the first frames count against the open's deadline.
    if (reader) reader->HoldDeadline();
    if (reader) reader->CountInto(video->stats_.get());
    if (result == FB_VIDEO_OK) {
        video->mode_ = options.seekMode;
        video->live_ = !video->reader_->IsSeekable();
        video->index_.SetByteLimit(options.maxIndexBytes);
        video->batchThreads_ = options.batchThreads;
        result = video->OpenDecoder(options);
    }
    if (result == FB_VIDEO_OK && video->mode_ == SeekMode::Exact && !video->live_)
        result = video->ScanPackets();
    if (result == FB_VIDEO_OK) result = video->LearnFromFirstFrames();
    if (result == FB_VIDEO_OK) result = video->SetRotation(options.rotation);
    if (result == FB_VIDEO_OK)
        result =
            video->SetColorOverride(options.colorSpace, options.colorRange, options.outputRange);
    if (result == FB_VIDEO_OK && options.keyframesOnly) result = video->KeepToKeyframes();
    // No handle came of it: the host's callbacks' data stays the host's.
    if (result != FB_VIDEO_OK && reader) reader->KeepCallbacksWithHost();
    if (result != FB_VIDEO_OK && reader && reader->DeadlineFired()) return FB_VIDEO_DEADLINE;
    if (result != FB_VIDEO_OK) return result;
    reader->ReleaseDeadline();
    result = video->StartLive(options);
    if (result != FB_VIDEO_OK) return result;
    *out = video.release();
    return FB_VIDEO_OK;
}

VideoSource::VideoSource(FrameIndex& shared) : ownIndex_(nullptr), index_(shared) {}

VideoSource::~VideoSource() = default;

void VideoSource::Close(VideoSource* video) {
    if (video && video->generation_ != Platform::ProcessGeneration()) video->AbandonInherited();
    if (video) video->StopLive();
    std::unique_ptr<VideoSource> closed(video);
}

void VideoSource::Interrupt() {
    std::lock_guard<std::mutex> guard(readerLock_);
    interrupted_.store(true);
    if (reader_) reader_->Interrupt();
    if (batch_) batch_->Interrupt();
    InterruptLive();
}

// The reader and decoder a forked child inherits are never used or released
// in the child: closing the demuxer would act for the parent too (an RTSP
// session sends TEARDOWN and ends the parent's stream; a file's offset is
// shared), a decoder's worker threads do not exist in the child (releasing
// it would wait for them forever), and a CUDA context cannot be used there.
// Their memory is the child's own copy; it is left allocated on purpose.
void VideoSource::AbandonInherited() {
    AbandonLive();
    {
        std::lock_guard<std::mutex> guard(readerLock_);
        static_cast<void>(reader_.release());
    }
    static_cast<void>(decoder_.release());
}

int32_t VideoSource::EnsureOwnProcess() {
    if (generation_ == Platform::ProcessGeneration()) return FB_VIDEO_OK;
    if (interrupted_.load()) return FB_VIDEO_DEADLINE;
    return Reopen();
}

// A new reader and decoder for the same source and options, with the output
// settings in force. The exact index stays: the source is not scanned again.
// On failure nothing changes and the next call tries again.
int32_t VideoSource::Reopen() {
    OpenOptions options;
    std::string problem;
    const OptionsResult parsed =
        ParseOpenOptions(optionText_.c_str(), OptionKeys::Video, &options, &problem);
    if (parsed == OptionsResult::NoMemory) return FB_VIDEO_NO_MEMORY;
    if (parsed == OptionsResult::Malformed) return FB_VIDEO_BAD_ARGUMENT;
    AvpReader* opened = nullptr;
    const int32_t result = VideoResultOfReader(OpenReader(options.reader, &opened));
    std::unique_ptr<AvpReader> reader(opened);
    if (result != FB_VIDEO_OK) return result;
    reader->CountInto(stats_.get());
    DecoderPtr decoder;
    const int32_t made = MakeDecoder(*reader, options, &decoder);
    if (made != FB_VIDEO_OK) {
        reader->KeepCallbacksWithHost();
        return made;
    }
    decoder->Conversion().InheritOutput(Decoder().Conversion());
    const Resume at{ended_, holding_ && hasFrame_, lastPts_, framesOut_};

    {
        // One step for an Interrupt from another thread of the child: it
        // finds the inherited reader or the new one, never none.
        std::lock_guard<std::mutex> guard(readerLock_);
        static_cast<void>(reader_.release());  // inherited: see AbandonInherited
        reader_ = std::move(reader);
        if (interrupted_.load()) reader_->Interrupt();
    }
    static_cast<void>(decoder_.release());  // inherited: see AbandonInherited
    decoder_ = std::move(decoder);
    generation_ = Platform::ProcessGeneration();
    // The new reader stands before the first packet.
    ResetDecoding();
    floorPts_ = AV_NOPTS_VALUE;
    nextPacket_ = 0;
    framesOut_ = 0;
    resume_ = at;
    return FB_VIDEO_OK;
}

void VideoSource::EndHere() {
    Decoder().SendEndOfStream();
    draining_ = true;
    ended_ = true;
}

// Puts the frame NextFrame delivered next in the parent at the time of the
// fork into the decoder, held for NextFrame.
int32_t VideoSource::ResumeNextFrame(const Resume& at) {
    if (live_) return FB_VIDEO_OK;  // a live source goes on from its new session
    if (at.atEnd) {
        EndHere();
        return FB_VIDEO_OK;
    }
    int32_t result = FB_VIDEO_OK;
    if (mode_ == SeekMode::Exact && indexed_) {
        const std::optional<size_t> last =
            at.lastPts == AV_NOPTS_VALUE ? std::nullopt : index_.IndexOfPts(at.lastPts);
        if (!last) return FB_VIDEO_OK;  // nothing out yet: the start
        const size_t next = *last + (at.holding ? 0 : 1);
        if (next >= index_.FrameCount()) {
            EndHere();
            return FB_VIDEO_OK;
        }
        result = ReachPts(index_.FramePts(next));
    } else if (mode_ == SeekMode::Exact) {
        const int64_t next = at.framesOut - (at.holding ? 1 : 0);
        if (next <= 0) return FB_VIDEO_OK;
        if (next >= static_cast<int64_t>(index_.FrameCount())) {
            EndHere();
            return FB_VIDEO_OK;
        }
        result = ReachCount(next);
    } else {
        result = SeekApproximate(at.lastPts);
        while (result == FB_VIDEO_OK && at.lastPts != AV_NOPTS_VALUE &&
               lastPts_ != AV_NOPTS_VALUE && lastPts_ < at.lastPts)
            result = DecodeNext();
        if (result == FB_VIDEO_OK && at.lastPts != AV_NOPTS_VALUE && !at.holding)
            result = DecodeNext();
    }
    holding_ = result == FB_VIDEO_OK;
    return result;
}

void VideoSource::DecoderRelease::operator()(BaseVideoDecoder* decoder) const {
    void* handle = decoder;
    DestroyDecoder(&handle);
}

int VideoSource::DecoderThreadType() const {
    const AVCodecContext* context = Decoder().CodecContext();
    return context ? context->active_thread_type : 0;
}

int32_t VideoSource::OpenDecoder(const OpenOptions& options) {
    return MakeDecoder(*reader_, options, &decoder_);
}

int32_t VideoSource::MakeDecoder(const AvpReader& reader, const OpenOptions& options,
                                 DecoderPtr* made) {
    const AVCodecParameters* parameters = reader.VideoStream()->codecpar;
    void* handle = nullptr;
    if (options.cudaDevice >= 0)
        InstallDecoder(
            &handle, new (std::nothrow) GpuVideoDecoder(parameters->codec_id, options.cudaDevice));
    else
        InstallSoftwareDecoder(&handle, parameters->codec_id);
    // The factory leaves the handle null when memory is exhausted.
    made->reset(static_cast<BaseVideoDecoder*>(handle));
    if (!*made) return FB_VIDEO_NO_MEMORY;
    BaseVideoDecoder& decoder = **made;
    const uint8_t* extradata = nullptr;
    int32_t extradataSize = 0;
    reader.GetExtradata(&extradata, &extradataSize);
    if (!decoder.IsCuda()) {
        decoder.SetThreadCount(options.threads);
        if (options.threads != 1)
            decoder.SetThreadType(
                ThreadTypeFor(parameters->codec_id, extradata,
                              extradataSize > 0 ? static_cast<size_t>(extradataSize) : 0));
    }
    // A live H.264 source's packets may be single slices (an RTP camera
    // that splits its pictures); chunks give whole pictures either way.
    if (!reader.IsSeekable() && parameters->codec_id == AV_CODEC_ID_H264)
        decoder.SetSliceInput(true);
    // The reader checks the limits while it opens and reads; the decoder
    // holds a picture that grows later to the same bound.
    if (decoder.SetLimits(options.reader.maxPixels, options.reader.maxPacketBytes) != FB_DECODE_OK)
        return FB_VIDEO_NO_MEMORY;
    if (decoder.Open(extradata, extradataSize) != FB_DECODE_OK) {
        const bool noDevice = decoder.IsCuda() &&
                              static_cast<GpuVideoDecoder&>(decoder).DeviceUnavailable();
        return noDevice ? FB_VIDEO_NO_DEVICE : FB_VIDEO_CANNOT_OPEN;
    }
    return FB_VIDEO_OK;
}

int32_t VideoSource::ScanPackets() {
    for (;;) {
        const int read = reader_->AdvanceToNextPacket();
        if (read < 0) {
            const int32_t failure = reader_->ReadFailure(read);
            if (failure == FB_READER_READ_FAILED) break;  // the end: every packet is in
            return VideoResultOfReader(failure);
        }
        if (!index_.Add(reader_->Packet())) {
            reader_->ReleasePacket();
            return FB_VIDEO_INDEX_TOO_LARGE;
        }
    }
    reader_->ReleasePacket();
    const bool framed = index_.Finish();
    if (!index_.WithinLimit()) return FB_VIDEO_INDEX_TOO_LARGE;
    if (!framed) return FB_VIDEO_CANNOT_OPEN;
    indexed_ = index_.Timed();
    return FB_VIDEO_OK;
}

// Decodes from the very start: the first frame gives the output size; for
// codecs whose leading pictures the decoder may drop (HEVC's RASL pictures
// of a starting CRA) the first group of pictures is decoded too, and the
// times that never came out leave the index. Then back to the start.
int32_t VideoSource::LearnFromFirstFrames() {
    if (indexed_ || (mode_ == SeekMode::Exact && !live_)) {
        if (RewindToStart() != FB_VIDEO_OK) return FB_VIDEO_CANNOT_OPEN;
    }
    LearnStreamLayout();
    const bool scanned = mode_ == SeekMode::Exact && !live_;
    // Leading pictures are dropped only after a start that has some: a
    // stream opening on an IDR picture keeps all of them.
    const AVCodecID codec = Decoder().codecId;
    const bool leadingMayDrop =
        NeedsLeadingPictureCheck(codec) &&
        (!pendingSend_ || HevcStartDropsLeadingPictures(DescribePicture(
                              codec, reader_->Packet().data,
                              static_cast<size_t>(reader_->Packet().size), framing_)));
    const bool needsCheck = scanned &&
                            (leadingMayDrop || !(index_.Packet(0).flags & AV_PKT_FLAG_KEY));
    const bool checkLeading = needsCheck && indexed_;
    // A stream without times counts its pictures: its packets are stamped
    // with their decoding index, so the frames out tell which came through.
    const bool countLeading = needsCheck && !indexed_;
    stampOrdinals_ = countLeading;
    int64_t bound = INT64_MAX;
    if (needsCheck && index_.SecondKeyframe() < index_.PacketCount())
        bound = indexed_ ? index_.Packet(index_.SecondKeyframe()).pts
                         : static_cast<int64_t>(index_.SecondKeyframe());
    std::vector<FrameIndex::Frame> seen;  // decoding indices unused
    for (;;) {
        const int32_t decoded = DecodeNext();
        if (decoded == FB_VIDEO_OUT_OF_RANGE && !seen.empty()) break;
        if (decoded != FB_VIDEO_OK)
            return decoded == FB_VIDEO_OUT_OF_RANGE ? FB_VIDEO_CANNOT_OPEN : decoded;
        if (seen.empty()) {
            firstWidth_ = Decoder().Picture().width;
            firstHeight_ = Decoder().Picture().height;
            firstPts_ = lastPts_;
        }
        seen.push_back(FrameIndex::Frame{lastPts_, 0});
        if (!needsCheck || lastPts_ == AV_NOPTS_VALUE || lastPts_ >= bound) break;
    }
    stampOrdinals_ = false;
    if (countLeading) {
        std::sort(seen.begin(), seen.end());
        const size_t checked = std::min(index_.PacketCount(), static_cast<size_t>(bound));
        size_t through = 0;
        for (size_t i = 0; i < seen.size(); ++i)
            if (seen[i].pts >= 0 && static_cast<size_t>(seen[i].pts) < checked &&
                (i == 0 || seen[i].pts != seen[i - 1].pts))
                ++through;
        if (!index_.ForgetUntimedFrames(checked - through)) return FB_VIDEO_CANNOT_OPEN;
        firstPts_ = AV_NOPTS_VALUE;
    }
    if (checkLeading) {
        std::sort(seen.begin(), seen.end());
        std::vector<FrameIndex::Frame> missing;
        for (size_t i = 0; i < index_.FrameCount() && index_.FramePts(i) < bound; ++i)
            if (!std::binary_search(seen.begin(), seen.end(),
                                    FrameIndex::Frame{index_.FramePts(i), 0}))
                missing.push_back(FrameIndex::Frame{index_.FramePts(i), 0});
        for (const FrameIndex::Frame& frame : missing) index_.DropFrame(frame.pts);
        if (index_.FrameCount() == 0) return FB_VIDEO_CANNOT_OPEN;
    }
    if (indexed_) firstPts_ = index_.FramePts(0);

    // Until the host states one, the output is BGR24 at the first size.
    ConversionState& output = Decoder().Conversion();
    output.SetRequest(
        OutputSettings{AV_PIX_FMT_BGR24, firstWidth_, firstHeight_, output.Request().scalerFlags});
    // A live source's first frame, and the one an approximate rewind
    // decodes, wait in the decoder for the first NextFrame.
    if (live_) {
        holding_ = true;
        return FB_VIDEO_OK;
    }
    if (mode_ == SeekMode::Exact) {
        // The first frame stays for the first call that wants it, unless
        // the check decoded past it.
        if (!needsCheck && seen.size() == 1 && hasFrame_) {
            holding_ = true;
            return FB_VIDEO_OK;
        }
        return RewindToStart();
    }
    const int32_t rewound = SeekApproximate(AV_NOPTS_VALUE);
    holding_ = rewound == FB_VIDEO_OK;
    return rewound;
}

// How the stream frames its NAL units and what its parameter sets declare,
// for the pictures a seek may leave out.
void VideoSource::LearnStreamLayout() {
    const AVCodecID codec = Decoder().codecId;
    const uint8_t* extradata = nullptr;
    int32_t extradataSize = 0;
    reader_->GetExtradata(&extradata, &extradataSize);
    const size_t size = extradataSize > 0 ? static_cast<size_t>(extradataSize) : 0;
    framing_ = FramingOf(codec, extradata, size);
    LearnParameterSetsFromExtradata(codec, extradata, size, &parameterSets_);
}

// ---- Decoding -----------------------------------------------------------

void VideoSource::ResetDecoding() {
    Decoder().Flush();
    pendingSend_ = false;
    draining_ = false;
    ended_ = false;
    hasFrame_ = false;
    holding_ = false;
    lastPts_ = AV_NOPTS_VALUE;
}

int32_t VideoSource::ReadPacket() {
    for (;;) {
        if (reconnect_) {
            const int32_t read = ReadReconnecting();
            if (read != FB_VIDEO_OK) return read;
        } else {
            const int read = reader_->AdvanceToNextPacket();
            if (read < 0) return VideoResultOfReader(reader_->ReadFailure(read));
            ++nextPacket_;
        }
        if (!keyframesOnly_ || (reader_->Packet().flags & AV_PKT_FLAG_KEY)) return FB_VIDEO_OK;
    }
}

int32_t VideoSource::DecodeNext() {
    BaseVideoDecoder& decoder = Decoder();
    hasFrame_ = false;
    holding_ = false;
    for (;;) {
        if (!pendingSend_ && !draining_) {
            const int32_t read = ReadPacket();
            if (read == FB_VIDEO_OUT_OF_RANGE && EndsBeforeTheIndex()) return FB_VIDEO_READ_ERROR;
            if (read == FB_VIDEO_OUT_OF_RANGE) {
                if (decoder.SendEndOfStream() != FB_DECODE_OK) return FB_VIDEO_DECODE_FAILED;
                draining_ = true;
            } else if (read != FB_VIDEO_OK) {
                return read;
            } else {
                pendingSend_ = true;
            }
        }
        if (pendingSend_) {
            const AVPacket& packet = reader_->Packet();
            const PacketTimes times{stampOrdinals_ ? nextPacket_ - 1 : packet.pts, packet.dts,
                                    packet.duration, packet.flags};
            const AVDiscard level = DiscardFor(packet);
            const int32_t sent =
                level == AVDISCARD_NONE
                    ? decoder.Send(packet.data, packet.size, times)
                    : decoder.SendDiscarding(packet.data, packet.size, times, level);
            // A damaged packet is passed over, as the ffmpeg program does.
            if (sent != FB_DECODE_AGAIN) {
                pendingSend_ = false;
                ++work_.packetsSent;
                if (packet.flags & AV_PKT_FLAG_KEY) {
                    if (nextPacket_ > 0) lastKeyframeSent_ = static_cast<size_t>(nextPacket_ - 1);
                    // Parameter sets sent in the stream come with keyframes.
                    LearnParameterSets(decoder.codecId, packet.data,
                                       static_cast<size_t>(packet.size), framing_, &parameterSets_);
                }
            }
            if (sent == FB_DECODE_INVALID_DATA && indexed_ && nextPacket_ > 0)
                index_.MarkRefused(static_cast<size_t>(nextPacket_ - 1));
            if (sent != FB_DECODE_OK && sent != FB_DECODE_AGAIN && sent != FB_DECODE_INVALID_DATA)
                return FB_VIDEO_DECODE_FAILED;
        }
        const int32_t received = decoder.Receive();
        if (received == FB_DECODE_OK) {
            hasFrame_ = true;
            ++framesOut_;
            ++work_.framesDecoded;
            static_assert(FB_NO_TIME == AV_NOPTS_VALUE, "a frame's unknown time is FFmpeg's");
            lastPts_ = decoder.LastFrameInfo().pts;
            // The index names pictures by their packets' times: the frame's
            // own, not the best-effort guess, which turns to decoding times
            // once damage has made presentation times look faulty.
            if ((indexed_ || stampOrdinals_) && decoder.Picture().frame->pts != AV_NOPTS_VALUE)
                lastPts_ = decoder.Picture().frame->pts;
            if (indexed_ && decoder.LastFrameInfo().isCorrupt) index_.MarkRefusedFrame(lastPts_);
            lastDamaged_ = indexed_ && index_.FollowsRefusal(lastPts_);
            return FB_VIDEO_OK;
        }
        if (received == FB_DECODE_END_OF_STREAM) {
            ended_ = true;
            return FB_VIDEO_OUT_OF_RANGE;
        }
        if (received != FB_DECODE_AGAIN) return FB_VIDEO_DECODE_FAILED;
        if (draining_) return FB_VIDEO_DECODE_FAILED;
    }
}

// ---- Seeking ------------------------------------------------------------

bool VideoSource::EndsBeforeTheIndex() const {
    // The scan read every packet: a source that ends sooner lost its tail
    // after the open (a file truncated while in use).
    return mode_ == SeekMode::Exact && !live_ &&
           nextPacket_ < static_cast<int64_t>(index_.PacketCount());
}

int32_t VideoSource::SeekToKeyframe(size_t decodeIndex) {
    ResetDecoding();
    ++work_.seeks;
    runKeyframe_ = decodeIndex;
    lastKeyframeSent_ = decodeIndex;
    const ScannedPacket& keyframe = index_.Packet(decodeIndex);
    floorPts_ = keyframe.pts;
    const IndexLocator locator(index_);
    const int64_t readBefore = reader_->PacketsRead();
    const int32_t sought = reader_->SeekToKeyframe(KeyframeTarget{
        keyframe.pts, keyframe.dts, keyframe.duration, keyframe.pos, decodeIndex, locator});
    if (sought != FB_READER_OK) {
        // The packets read on the ways that missed count as read.
        nextPacket_ += reader_->PacketsRead() - readBefore;
        return VideoResultOfSeek(sought);
    }
    // The reader holds the keyframe: it goes to the decoder first.
    nextPacket_ = static_cast<int64_t>(decodeIndex) + 1;
    pendingSend_ = true;
    return FB_VIDEO_OK;
}

// Back to the first packet: through the index when there is one, else by
// the reader's own way to the start (raw streams have no timestamps).
int32_t VideoSource::RewindToStart() {
    framesOut_ = 0;
    if (indexed_) {
        const int32_t sought = SeekToKeyframe(0);
        floorPts_ = AV_NOPTS_VALUE;
        return sought;
    }
    ResetDecoding();
    ++work_.seeks;
    runKeyframe_ = 0;
    lastKeyframeSent_ = 0;
    floorPts_ = AV_NOPTS_VALUE;
    const int32_t rewound = reader_->RewindToStart();
    nextPacket_ = 0;
    return VideoResultOfSeek(rewound);
}

// ---- Reaching a frame -----------------------------------------------------

int32_t VideoSource::ReachIndex(int64_t index) {
    resume_.reset();  // the position is this call's now
    if (index < 0) return FB_VIDEO_OUT_OF_RANGE;
    if (live_) return FB_VIDEO_NOT_SEEKABLE;
    if (mode_ == SeekMode::Approximate) {
        if (index >= ApproximateFrameCount()) return FB_VIDEO_OUT_OF_RANGE;
        return ReachApproximate(ApproximatePts(index));
    }
    if (index >= static_cast<int64_t>(index_.FrameCount())) return FB_VIDEO_OUT_OF_RANGE;
    if (keyframesOnly_) index = KeyframeAtOrBefore(index);
    const int32_t reached = indexed_ ? ReachPts(index_.FramePts(static_cast<size_t>(index)))
                                     : ReachCount(index);
    // A damaged picture takes its index's turn too: the next NextFrame goes
    // on after it.
    if (reached == FB_VIDEO_OK || reached == FB_VIDEO_DAMAGED_FRAME) nextIndex_ = index + 1;
    return reached;
}

bool VideoSource::ForwardIsCheaper(int64_t pts, size_t keyframe) const {
    if (ended_) return false;
    const bool ahead = lastPts_ == AV_NOPTS_VALUE || pts > lastPts_;
    const bool reachable = floorPts_ == AV_NOPTS_VALUE || pts >= floorPts_;
    if (!ahead || !reachable) return false;
    // While draining, the frames still in the decoder come out in order; a
    // seek would decode the last group again.
    if (draining_) return true;
    // Within the groups this run has entered, everything before the target
    // that it needs is decoded or on its way.
    if (keyframe >= runKeyframe_ && keyframe <= lastKeyframeSent_) return true;
    // A later group: the rest of this one is decoded for nothing, so going
    // on pays only while that costs less than the reader's seek.
    const size_t nextKeyframe =
        index_.NextKeyframeFrom(static_cast<size_t>(std::max<int64_t>(0, nextPacket_)));
    if (keyframe != nextKeyframe) return false;
    return static_cast<int64_t>(nextKeyframe) - nextPacket_ <= reader_->SeekCostInPackets();
}

AVDiscard VideoSource::DiscardFor(const AVPacket& packet) const {
    // Only pictures presented before the target, wherever they lie in
    // decoding order: a forward run to a later frame never wants one that
    // was left out, and those decoded after the target's packet only hold
    // its way out of the decoder's reordering.
    if (discardPts_ == AV_NOPTS_VALUE) return AVDISCARD_NONE;
    if (packet.pts == AV_NOPTS_VALUE || packet.pts >= discardPts_) return AVDISCARD_NONE;
    // On a CUDA decoder FFmpeg's hardware path gave other pictures after a
    // skip: it decodes everything.
    const AVCodecID codec = Decoder().codecId;
    if (!HonoursNonReferenceDiscard(codec) || Decoder().IsCuda()) return AVDISCARD_NONE;
    if (codec == AV_CODEC_ID_HEVC) {
        // The decoder leaves out every sub-layer non-reference picture, yet
        // a picture of a higher temporal sub-layer may refer to one: only
        // those of the highest sub-layer are referred to by nothing.
        const NalPicture picture =
            DescribePicture(codec, packet.data, static_cast<size_t>(packet.size), framing_);
        if (!picture.known || picture.reference) return AVDISCARD_NONE;
        if (parameterSets_.maxSubLayers == 0 ||
            picture.temporalId != parameterSets_.maxSubLayers - 1)
            return AVDISCARD_NONE;
    }
    return AVDISCARD_NONREF;
}

int32_t VideoSource::ReachPts(int64_t pts) {
    // The frame the open left in the decoder; after an interrupt every call
    // ends at the deadline, as the reader then answers.
    if (holding_ && hasFrame_ && lastPts_ == pts && !interrupted_.load())
        return lastDamaged_ ? FB_VIDEO_DAMAGED_FRAME : FB_VIDEO_OK;
    size_t keyframe = index_.SeekPointFor(pts);
    // Frames presented before every keyframe (a stream cut inside a group of
    // pictures) can only be reached from the first packet.
    const bool fromStart = index_.Packet(keyframe).pts > pts;
    if (fromStart) keyframe = 0;
    const std::optional<size_t> target = index_.IndexOfPts(pts);
    bool seek = !ForwardIsCheaper(pts, keyframe);
    int32_t result = FB_VIDEO_DAMAGED_FRAME;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (seek) {
            const int32_t sought = fromStart ? RewindToStart() : SeekToKeyframe(keyframe);
            if (sought != FB_VIDEO_OK) return sought;
        }
        // The first try leaves out what the target does not need; a try
        // after a miss decodes everything.
        if (attempt == 0 && target) discardPts_ = pts;
        int passed = 0;     // frames out after the wanted time
        bool done = false;  // reached, or failed for good
        for (;;) {
            const int32_t decoded = DecodeNext();
            if (decoded == FB_VIDEO_OUT_OF_RANGE) break;
            if (decoded != FB_VIDEO_OK) {
                result = decoded;
                done = true;
                break;
            }
            if (lastPts_ == pts) {
                result = lastDamaged_ ? FB_VIDEO_DAMAGED_FRAME : FB_VIDEO_OK;
                done = true;
                break;
            }
            if (lastPts_ != AV_NOPTS_VALUE && lastPts_ > pts && ++passed > kDamagedLookahead) break;
        }
        discardPts_ = AV_NOPTS_VALUE;
        if (done) return result;
        // A forward run that missed the frame gets one seek, and so does a
        // seek that left pictures out; a seek that decoded everything and
        // missed it means the picture does not decode.
        if (seek && (attempt == 1 || !target)) break;
        seek = true;
    }
    return FB_VIDEO_DAMAGED_FRAME;
}

int32_t VideoSource::ReachCount(int64_t index) {
    // Pictures further on that did not decode leave the last indices without
    // a picture.
    if (decodedCount_ >= 0 && index >= decodedCount_) return FB_VIDEO_DAMAGED_FRAME;
    if (holding_ && hasFrame_ && framesOut_ == index + 1 && !interrupted_.load())
        return FB_VIDEO_OK;
    if (index < framesOut_ || ended_) {
        const int32_t rewound = RewindToStart();
        if (rewound != FB_VIDEO_OK) return rewound;
    }
    while (framesOut_ <= index) {
        const int32_t decoded = DecodeNext();
        if (decoded == FB_VIDEO_OUT_OF_RANGE) {
            decodedCount_ = framesOut_;
            return FB_VIDEO_DAMAGED_FRAME;
        }
        if (decoded != FB_VIDEO_OK) return decoded;
    }
    return FB_VIDEO_OK;
}

// ---- Approximate mode -----------------------------------------------------

int64_t VideoSource::FramePeriod() const {
    // The period is in the stream's time base: 3000 for 30 frames per second at 1/90000. It is 0
    // for an unknown rate and may round to 0 in a coarse time base, so callers that need a step
    // raise it to 1.
    const AVRational rate = reader_->FrameRate();
    if (rate.num == 0) return 0;
    return av_rescale_q(1, av_inv_q(rate), reader_->VideoStream()->time_base);
}

int64_t VideoSource::ApproximatePts(int64_t index) const {
    const AVRational rate = reader_->FrameRate();
    const int64_t start = firstPts_ != AV_NOPTS_VALUE ? firstPts_ : 0;
    if (rate.num == 0) return start;
    // The whole index is rescaled, so rounding does not add up. At 30000/1001 frames per second in
    // milliseconds, index 300 gives 10010, where 300 periods of 33 would give 9900.
    return start + av_rescale_q(index, av_inv_q(rate), reader_->VideoStream()->time_base);
}

int64_t VideoSource::ApproximateFrameCount() const {
    const AVStream* stream = reader_->VideoStream();
    if (stream->nb_frames > 0) return stream->nb_frames;
    const int64_t duration = reader_->Duration();
    const AVRational rate = reader_->FrameRate();
    // A count of 0 stands for unknown, and ReachIndex then refuses every index. Otherwise 900000
    // units of 1/90000 at 25 frames per second give 250.
    if (duration <= 0 || rate.num == 0) return 0;
    return av_rescale_q(duration, stream->time_base, av_inv_q(rate));
}

// Seeks to a keyframe at or before `pts` (the first frame for
// AV_NOPTS_VALUE), checking by decoding that the first frame out is not past
// it and seeking earlier when it is: demuxers that seek by decoding time
// (MPEG-TS) land a group of pictures late. The last resort is byte 0. The
// first frame out stays in the decoder.
int32_t VideoSource::SeekApproximate(int64_t pts) {
    // Takes the first frame decoded from where the reader landed when it is
    // not past the target (or nothing earlier is left to try).
    class FirstFrameJudge final : public AvpReader::LandingJudge {
    public:
        FirstFrameJudge(VideoSource& video, int64_t target) : video_(video), target_(target) {}
        void BeforeSeek() override { video_.ResetDecoding(); }
        Verdict Judge(bool atKeyframe, bool lastResort) override {
            video_.pendingSend_ = atKeyframe;
            decoded_ = video_.DecodeNext();
            const int64_t first = video_.lastPts_;
            if (decoded_ == FB_VIDEO_OK && (lastResort || target_ == AV_NOPTS_VALUE ||
                                            first == AV_NOPTS_VALUE || first <= target_))
                return Verdict::Keep;
            if (decoded_ != FB_VIDEO_OK && decoded_ != FB_VIDEO_OUT_OF_RANGE) return Verdict::Stop;
            return Verdict::Earlier;
        }
        int32_t Decoded() const { return decoded_; }

    private:
        VideoSource& video_;
        const int64_t target_;
        int32_t decoded_ = FB_VIDEO_OK;
    };

    const int64_t target = pts != AV_NOPTS_VALUE ? pts : firstPts_;
    FirstFrameJudge judge(*this, target);
    const int32_t sought = reader_->SeekBackward(target != AV_NOPTS_VALUE ? target : 0,
                                                 std::max<int64_t>(1, FramePeriod()) * 8, judge);
    if (sought == AvpReader::kStoppedByJudge) return judge.Decoded();
    return VideoResultOfSeek(sought);
}

// The first frame whose pts is at or after `pts` less half a frame period:
// on a constant-rate stream, the frame presented at that time.
int32_t VideoSource::ReachApproximate(int64_t pts) {
    // At 30 frames per second in 1/90000 the tolerance is 1500 and the window 90000, one second.
    // From a frame at 3000, a request for 6000 decodes on until a pts of at least 4500.
    const int64_t tolerance = FramePeriod() / 2;
    const int64_t window = std::max<int64_t>(1, FramePeriod()) * kApproximateForwardFrames;
    const auto wanted = [&] { return lastPts_ != AV_NOPTS_VALUE && lastPts_ >= pts - tolerance; };
    // Asking again for the frame just given does not count as forward, since pts - tolerance is
    // not above lastPts_; it is sought and decoded anew.
    const bool forward = !ended_ && !draining_ && lastPts_ != AV_NOPTS_VALUE &&
                         pts - tolerance > lastPts_ && pts - lastPts_ <= window;
    if (!forward) {
        const int32_t sought = SeekApproximate(pts);
        if (sought != FB_VIDEO_OK) return sought;
        // SeekApproximate has already decoded one frame, which may be the wanted one; decoding on
        // without this test would skip it.
        if (wanted()) return FB_VIDEO_OK;
    }
    for (;;) {
        const int32_t decoded = DecodeNext();
        if (decoded != FB_VIDEO_OK) return decoded;
        if (wanted()) return FB_VIDEO_OK;
    }
}

// ---- Delivery -------------------------------------------------------------

AvpStreamInfo VideoSource::StreamInfo() const {
    if (live_) return LiveStreamInfo();
    AvpStreamInfo info = reader_->StreamInfo();
    info.frameCount = mode_ == SeekMode::Exact ? static_cast<int64_t>(index_.FrameCount())
                                               : ApproximateFrameCount();
    return info;
}

int32_t VideoSource::SetOutput(int32_t pixelCode, int32_t width, int32_t height,
                               int32_t scalerFlags) {
    const AVPixelFormat format = PixelFormatFromCode(pixelCode);
    if (format == AV_PIX_FMT_NONE) return FB_VIDEO_BAD_ARGUMENT;
    const bool decodedSize = width == 0 && height == 0;
    if (!decodedSize && (width <= 0 || height <= 0)) return FB_VIDEO_BAD_ARGUMENT;
    const int32_t outWidth = decodedSize ? UprightFirstWidth() : width;
    const int32_t outHeight = decodedSize ? UprightFirstHeight() : height;
    if (av_image_get_buffer_size(format, outWidth, outHeight, 1) < 0) return FB_VIDEO_BAD_ARGUMENT;
    if (!AcceptableScalerFlags(scalerFlags)) return FB_VIDEO_BAD_ARGUMENT;
    ConversionState* state = &Decoder().Conversion();
    // The decoder family keeps a converter whose flags alone changed; a
    // video handle's new flags take effect at the next delivery.
    if (scalerFlags != state->Request().scalerFlags) state->ReplaceConverter(nullptr);
    state->SetRequest(OutputSettings{format, outWidth, outHeight, scalerFlags});
    decodedSize_ = decodedSize;
    return FB_VIDEO_OK;
}

int64_t VideoSource::BufferSize() const {
    // The video family states every setting but the flags.
    const OutputSettings output = Decoder().Conversion().Settled();
    const int bytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(output.pixelFormat),
                                               output.width, output.height, 1);
    return bytes < 0 ? FB_VIDEO_BAD_ARGUMENT : bytes;
}

int32_t VideoSource::CheckDelivery(uint8_t* buffer, int64_t bufferSize,
                                   const FbFrameInfo* info) const {
    if (!buffer) return FB_VIDEO_BAD_ARGUMENT;
    if (info && !AcceptsVersioned(info)) return FB_VIDEO_BAD_ARGUMENT;
    if (bufferSize < BufferSize()) return FB_VIDEO_BUFFER_TOO_SMALL;
    return FB_VIDEO_OK;
}

FbFrameInfo VideoSource::CurrentFrameInfo() const {
    return Decoder().HasLastFrameInfo() ? Decoder().LastFrameInfo() : FbFrameInfo{};
}

int32_t VideoSource::Deliver(uint8_t* buffer, FbFrameInfo* info) {
    if (!hasFrame_) return FB_VIDEO_DECODE_FAILED;
    holding_ = false;
    if (FillOutBuffer(Decoder().Conversion(), Decoder().Picture(), buffer) != FB_OUTPUT_OK)
        return FB_VIDEO_DECODE_FAILED;
    if (info) {
        FbFrameInfo described = CurrentFrameInfo();
        if (indexed_) described.pts = lastPts_;  // the index's time for it
        if (live_) DescribeLive(&described);
        WriteVersioned(info, described);
    }
    return FB_VIDEO_OK;
}

int32_t VideoSource::AfterInterrupt(int32_t result) const {
    // A frame that could not be reached once the deadline fired (or an
    // interrupt came) was not reached because of it.
    return result == FB_VIDEO_DECODE_FAILED && reader_ && reader_->DeadlineFired()
               ? FB_VIDEO_DEADLINE
               : result;
}

template <typename Reach>
int32_t VideoSource::DeliverReached(uint8_t* buffer, int64_t bufferSize, FbFrameInfo* info,
                                    Reach reach) {
    const int32_t checked = CheckDelivery(buffer, bufferSize, info);
    if (checked != FB_VIDEO_OK) return checked;
    const int32_t own = EnsureOwnProcess();
    if (own != FB_VIDEO_OK) return own;
    const int32_t reached = AfterInterrupt(reach());
    if (reached != FB_VIDEO_OK) return reached;
    return Deliver(buffer, info);
}

int32_t VideoSource::NextFrame(uint8_t* buffer, int64_t bufferSize, FbFrameInfo* info) {
    if (newestFrame_) return NextNewestFrame(buffer, bufferSize, info);
    return DeliverReached(buffer, bufferSize, info, [&] {
        // Exact mode walks the index, so the i-th call answers as index i
        // does; after a reopen in a forked child the index alone says where
        // to go on.
        if (mode_ == SeekMode::Exact && !live_)
            return ReachIndex(keyframesOnly_ ? KeyframeAtOrAfter(nextIndex_) : nextIndex_);
        if (resume_) {
            const Resume at = *resume_;
            resume_.reset();
            const int32_t resumed = ResumeNextFrame(at);
            if (resumed != FB_VIDEO_OK) return resumed;
        }
        if (keyframesOnly_) return NextLiveKeyframe();
        if (holding_ && hasFrame_) return FB_VIDEO_OK;
        return live_ ? DecodeLive() : DecodeNext();
    });
}

int32_t VideoSource::FrameAtIndex(int64_t index, uint8_t* buffer, int64_t bufferSize,
                                  FbFrameInfo* info) {
    return DeliverReached(buffer, bufferSize, info, [&] { return ReachIndex(index); });
}

int32_t VideoSource::FrameAtTime(double seconds, uint8_t* buffer, int64_t bufferSize,
                                 FbFrameInfo* info) {
    return DeliverReached(buffer, bufferSize, info, [&] {
        int64_t index = 0;
        const int32_t found = IndexAtTime(seconds, &index);
        return found == FB_VIDEO_OK ? ReachIndex(index) : found;
    });
}

int32_t VideoSource::IndexAtTime(double seconds, int64_t* index) const {
    if (std::isnan(seconds)) return FB_VIDEO_BAD_ARGUMENT;
    if (live_) return FB_VIDEO_NOT_SEEKABLE;
    if (mode_ == SeekMode::Exact && !indexed_) return FB_VIDEO_NO_TIMES;
    const AVRational timeBase = reader_->VideoStream()->time_base;
    const auto secondsOf = [&](int64_t pts) {
        return static_cast<double>(pts) * timeBase.num / timeBase.den;
    };
    // Equal within a nanosecond: times written in decimal rarely are
    // exact in binary.
    constexpr double kSlack = 1e-9;
    if (mode_ == SeekMode::Approximate) {
        const AVRational rate = reader_->FrameRate();
        if (rate.num == 0 || firstPts_ == AV_NOPTS_VALUE) return FB_VIDEO_NO_TIMES;
        const double frames = (seconds - secondsOf(firstPts_)) * rate.num / rate.den;
        if (!(frames >= -kSlack) || frames >= static_cast<double>(ApproximateFrameCount()))
            return FB_VIDEO_OUT_OF_RANGE;
        *index = static_cast<int64_t>(std::floor(frames + kSlack));
    } else {
        const size_t count = index_.FrameCount();
        const int64_t lastPts = index_.FramePts(count - 1);
        const int64_t end =
            lastPts + index_.FrameDuration(count - 1, std::max<int64_t>(1, FramePeriod()));
        if (seconds + kSlack < secondsOf(index_.FramePts(0)) || seconds + kSlack >= secondsOf(end))
            return FB_VIDEO_OUT_OF_RANGE;
        // The last frame whose pts <= seconds.
        size_t low = 0, high = count;
        while (high - low > 1) {
            const size_t middle = (low + high) / 2;
            if (secondsOf(index_.FramePts(middle)) <= seconds + kSlack)
                low = middle;
            else
                high = middle;
        }
        *index = static_cast<int64_t>(low);
    }
    return FB_VIDEO_OK;
}

int32_t VideoSource::FramesAtIndices(const int64_t* indices, int32_t count, uint8_t* buffer,
                                     int64_t frameStride, FbFrameInfo* infos) {
    if (!indices || !buffer || count < 0) return FB_VIDEO_BAD_ARGUMENT;
    if (frameStride < BufferSize()) return FB_VIDEO_BUFFER_TOO_SMALL;
    if (count > 0 && frameStride > INT64_MAX / count) return FB_VIDEO_BAD_ARGUMENT;
    if (live_) {
        for (int32_t k = 0; k < count; ++k)
            if (indices[k] < 0) return FB_VIDEO_OUT_OF_RANGE;
        return count == 0 ? FB_VIDEO_OK : FB_VIDEO_NOT_SEEKABLE;
    }
    const int64_t frames = mode_ == SeekMode::Approximate
                               ? ApproximateFrameCount()
                               : static_cast<int64_t>(index_.FrameCount());
    struct Wanted {  // an index and its place in the request
        int64_t first;
        int32_t second;
        bool operator<(const Wanted& other) const {
            return first != other.first ? first < other.first : second < other.second;
        }
    };
    std::vector<Wanted> order;
    order.reserve(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
        if (infos && !AcceptsVersioned(&infos[k])) return FB_VIDEO_BAD_ARGUMENT;
        if (indices[k] < 0 || indices[k] >= frames) return FB_VIDEO_OUT_OF_RANGE;
        order.push_back(Wanted{indices[k], k});
    }
    std::sort(order.begin(), order.end());
    const int32_t own = EnsureOwnProcess();
    if (own != FB_VIDEO_OK) return own;
    const int32_t parallel =
        ParallelBatch::Deliver(*this, indices, count, buffer, frameStride, infos);
    if (parallel != ParallelBatch::kNotTaken) return parallel;
    const int64_t imageBytes = BufferSize();
    for (size_t i = 0; i < order.size(); ++i) {
        const int32_t k = order[i].second;
        uint8_t* target = buffer + k * frameStride;
        FbFrameInfo* info = infos ? &infos[k] : nullptr;
        if (i > 0 && order[i - 1].first == order[i].first) {
            // A repeat: the picture is already delivered (a CUDA frame can be
            // delivered only once), copy it.
            const int32_t previous = order[i - 1].second;
            std::memcpy(target, buffer + previous * frameStride, static_cast<size_t>(imageBytes));
            if (info) WriteVersioned(info, infos[previous]);
            continue;
        }
        const int32_t reached = AfterInterrupt(ReachIndex(order[i].first));
        if (reached != FB_VIDEO_OK) return reached;
        const int32_t delivered = Deliver(target, info);
        if (delivered != FB_VIDEO_OK) return delivered;
    }
    return FB_VIDEO_OK;
}

}  // namespace framebridge
