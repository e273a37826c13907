// Positioning for the video family: onto a keyframe the exact scan found,
// back from a time (approximate mode), and to the start. With the host's
// keyframe search (keyframe_search.cpp) these are every way the demuxer is
// asked to move and what its failures mean; the caller decides only where
// it wants to be.
#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "reader/avp_reader.h"

namespace framebridge {

namespace {

// Seeks made before giving up on reaching a keyframe by timestamps.
constexpr int kEarlierSeekTries = 8;

// What one way to a keyframe came to besides the reader's own codes: it
// missed (the next way is tried), or it missed because the source ended
// first. Positive, so never one of the reader's codes.
constexpr int32_t kMissed = 1;
constexpr int32_t kEnded = 2;

// A local seek is a jump within the file or block: going on costs more as
// soon as a packet lies between. A network seek is a new request; its round
// trip (tens of milliseconds) is taken as a few dozen pictures' decoding, an
// estimate rather than a measurement.
constexpr int64_t kLocalSeekPackets = 1;
constexpr int64_t kNetworkSeekPackets = 30;

}  // namespace

int64_t AvpReader::SeekCostInPackets() const {
    if (fromMemory_) return kLocalSeekPackets;
    const char* protocol = avio_find_protocol_name(formatContext_->url ? formatContext_->url : "");
    const bool local = !protocol || std::string_view(protocol) == "file" ||
                       std::string_view(protocol) == "pipe" || std::string_view(protocol) == "fd";
    return local ? kLocalSeekPackets : kNetworkSeekPackets;
}

int AvpReader::SeekDemuxer(int streamIndex, int64_t timestamp, int flags) {
    if (assembler_) {
        assembler_->Reset();
        assemblerEnded_ = false;
    }
    return av_seek_frame(formatContext_.get(), streamIndex, timestamp, flags);
}

bool AvpReader::ByteSeekAllowed() const {
    return !(formatContext_->iformat->flags & AVFMT_NO_BYTE_SEEK);
}

int32_t AvpReader::SeekFailure(int error) const {
    const AVIOContext* io = formatContext_->pb;
    if (deadline_.Fired() || error == AVERROR_EXIT) return FB_READER_DEADLINE;
    if (error == AVERROR(EIO) ||
        (io && io->error < 0 && io->error != AVERROR_EOF && io->error != AVERROR_EXIT))
        return FB_READER_READ_ERROR;
    return FB_READER_SEEK_FAILED;
}

int32_t AvpReader::SeekToKeyframe(const KeyframeTarget& keyframe) {
    // One way: seek, then read on from where it landed to the keyframe. The
    // end of the stream before the keyframe is a miss; a failed read is the
    // answer.
    const auto read = [&]() -> int32_t {
        const int result = AdvanceToNextPacket();
        if (result >= 0) return FB_READER_OK;
        const int32_t failure = ReadFailure(result);
        return failure == FB_READER_READ_FAILED ? kEnded : failure;
    };
    const auto tryWay = [&](int64_t timestamp, int flags) -> int32_t {
        const int stream = (flags & AVSEEK_FLAG_BYTE) ? -1 : videoStreamIndex_;
        deadline_.Arm();
        const int sought = SeekDemuxer(stream, timestamp, flags);
        if (sought < 0) {
            const int32_t failure = SeekFailure(sought);
            return failure == FB_READER_SEEK_FAILED ? kMissed : failure;
        }
        packetPending_ = false;
        int32_t result = read();
        if (result != FB_READER_OK) return result;
        const std::optional<size_t> landed = keyframe.locator.Locate(packet_);
        if (!landed || *landed > keyframe.decodeIndex) return kMissed;
        // Landed at or before the keyframe: read on to it.
        size_t located = *landed;
        while (located < keyframe.decodeIndex) {
            if ((result = read()) != FB_READER_OK) return result;
            ++located;
        }
        const std::optional<size_t> check = keyframe.locator.Locate(packet_);
        return check && *check != located ? kMissed : FB_READER_OK;
    };

    // MP4 seeks by presentation time and would land a group early by the
    // decoding time; the others seek by decoding time.
    const bool byPts = (formatContext_->iformat->flags & AVFMT_SEEK_TO_PTS) ||
                       keyframe.dts == AV_NOPTS_VALUE;
    const int64_t first = byPts ? keyframe.pts : keyframe.dts;
    int32_t tried = kMissed;
    bool ended = false;
    // Each way in turn until one lands; a deadline or a read error ends the
    // search with its own code.
    const auto attempt = [&](int64_t timestamp, int flags) {
        tried = tryWay(timestamp, flags);
        if (tried == kEnded) ended = true;
        return tried != kMissed && tried != kEnded;
    };
    if (first != AV_NOPTS_VALUE) {
        if (attempt(first, AVSEEK_FLAG_BACKWARD)) return tried;
        const int64_t second = byPts ? keyframe.dts : keyframe.pts;
        if (second != AV_NOPTS_VALUE && second != first && attempt(second, AVSEEK_FLAG_BACKWARD))
            return tried;
        // Demuxers that seek by another clock land after the keyframe:
        // step back, doubling the step.
        int64_t step = std::max<int64_t>(1, keyframe.duration);
        for (int tries = 0; tries < kEarlierSeekTries; ++tries, step *= 2)
            if (attempt(first - step, AVSEEK_FLAG_BACKWARD)) return tried;
    }
    const bool byteSeek = ByteSeekAllowed();
    if (byteSeek && keyframe.pos >= 0 && attempt(keyframe.pos, AVSEEK_FLAG_BYTE)) return tried;
    if (byteSeek && attempt(0, AVSEEK_FLAG_BYTE)) return tried;
    if (attempt(INT64_MIN + 1, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY)) return tried;
    if (deadline_.Fired()) return FB_READER_DEADLINE;
    // The scan read the keyframe; a source that now ends before it lost its
    // tail after the open.
    return ended ? FB_READER_READ_ERROR : FB_READER_SEEK_FAILED;
}

int32_t AvpReader::SeekBackward(int64_t timestamp, int64_t step, LandingJudge& judge) {
    using Verdict = LandingJudge::Verdict;
    for (int tries = 0; tries <= kEarlierSeekTries + 1; ++tries, step *= 2) {
        const bool lastResort = tries > kEarlierSeekTries;
        if (lastResort && !ByteSeekAllowed()) break;
        judge.BeforeSeek();
        deadline_.Arm();
        const int sought = lastResort
                               ? SeekDemuxer(-1, 0, AVSEEK_FLAG_BYTE)
                               : SeekDemuxer(videoStreamIndex_, timestamp, AVSEEK_FLAG_BACKWARD);
        av_packet_unref(&packet_);
        packetPending_ = false;
        if (sought >= 0) {
            // Demuxers without an index may land on any packet: decoding
            // starts at the first keyframe from there.
            int read;
            while ((read = AdvanceToNextPacket()) >= 0 && !(packet_.flags & AV_PKT_FLAG_KEY)) {
            }
            if (read < 0 && ReadFailure(read) != FB_READER_READ_FAILED) return ReadFailure(read);
            switch (judge.Judge(read >= 0, lastResort)) {
                case Verdict::Keep: return FB_READER_OK;
                case Verdict::Stop: return kStoppedByJudge;
                case Verdict::Earlier: break;
            }
        } else if (SeekFailure(sought) != FB_READER_SEEK_FAILED) {
            return SeekFailure(sought);
        }
        if (timestamp < INT64_MIN / 2) break;
        timestamp -= step;
    }
    return deadline_.Fired() ? FB_READER_DEADLINE : FB_READER_SEEK_FAILED;
}

int32_t AvpReader::RewindToStart() {
    deadline_.Arm();
    if (assembler_) {
        assembler_->Reset();
        assemblerEnded_ = false;
    }
    // By timestamp first: a demuxer that counts its own times (AVI) resets
    // them only then.
    const bool rewound = avformat_seek_file(formatContext_.get(), videoStreamIndex_, INT64_MIN,
                                            INT64_MIN, INT64_MIN, 0) >= 0 ||
                         (ByteSeekAllowed() && SeekDemuxer(-1, 0, AVSEEK_FLAG_BYTE) >= 0);
    av_packet_unref(&packet_);
    packetPending_ = false;
    return rewound ? FB_READER_OK : SeekFailure(AVERROR(EPERM));
}

}  // namespace framebridge
