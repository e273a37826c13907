// avpSeekNearestKeyframe: positions the reader on the last keyframe whose
// decoding time is at or before a position.
//
// FFmpeg's backward seek gets close but not always there: an index-less
// container (MPEG-TS, raw streams) often lands on a non-key packet, and
// containers indexed by presentation time (MP4, Matroska) land one GOP early
// when the keyframe's decoding time is at or before the position but its
// presentation time is not. So the search works in three steps, every
// av_seek_frame call counted against one budget:
//  1. Land: seek backward to the position; while the first video packet is
//     not a keyframe decoded at or before the position, seek again a little
//     earlier (one time-base unit twice, then doubling steps).
//  2. Scan forward from that keyframe while packets are decoded at or before
//     the position, remembering the last keyframe seen.
//  3. Return to that keyframe: seek by its dts, else its pts, else (for the
//     landing keyframe) by what landed there, and read to check the first
//     packet is that keyframe. The packet read is kept and handed out by the
//     next avpReadNextVideoFrame.
// A position before the first keyframe (a recording that starts late, or on
// pictures that need an earlier one) has no keyframe at or before it; when
// landing finds none, the search goes to the start of the stream and stops
// on its first keyframe, where a rewind belongs.
#include "reader/avp_reader.h"
#include "reader/reader_time.h"

namespace framebridge {

namespace {

constexpr int kMaxSeekCalls = 64;
constexpr int kUnitStepMisses = 2;
// Seeks kept back from landing for the way to the first keyframe: by the
// earliest timestamp, else to byte 0.
constexpr int kFirstKeyframeSeeks = 2;
// Video packets read from the start for the first keyframe at most.
constexpr int kMaxPacketsBeforeFirstKeyframe = 4096;

enum class Placement { AtOrBefore, After, Unknown };

struct SeekRequest {
    int streamIndex;
    int64_t timestamp;
    int flags;
};

bool SamePacket(const AVPacket& packet, const PacketId& id) {
    if (!(packet.flags & AV_PKT_FLAG_KEY) || packet.size != id.size) return false;
    // A demuxer may not restore every timestamp after a seek (Matroska loses
    // the first dts values); compare only what both sides know.
    if (packet.pos >= 0 && id.pos >= 0 && packet.pos != id.pos) return false;
    if (packet.pts != AV_NOPTS_VALUE && id.pts != AV_NOPTS_VALUE && packet.pts != id.pts)
        return false;
    if (packet.dts != AV_NOPTS_VALUE && id.dts != AV_NOPTS_VALUE && packet.dts != id.dts)
        return false;
    return true;
}

// Where a packet's decoding time lies relative to the position, in the
// times avpReadNextVideoFrame reports. Without a dts the pts still settles
// it when it is at or before the position (a packet is never decoded after
// it is presented).
Placement PlacementOf(const AVPacket& packet, AVRational timeBase, double positionMs) {
    if (packet.dts != AV_NOPTS_VALUE)
        return PacketTimeMs(packet.dts, timeBase) <= positionMs ? Placement::AtOrBefore
                                                                : Placement::After;
    if (packet.pts != AV_NOPTS_VALUE && PacketTimeMs(packet.pts, timeBase) <= positionMs)
        return Placement::AtOrBefore;
    return Placement::Unknown;
}

}  // namespace

class AvpReader::KeyframeSearch {
public:
    KeyframeSearch(AvpReader& reader, double positionMs)
        : reader_(reader), positionMs_(positionMs), timeBase_(reader.VideoStream()->time_base) {}

    int32_t Run(int64_t target) {
        SeekRequest landedBy{reader_.videoStreamIndex_, target, AVSEEK_FLAG_BACKWARD};
        const int32_t landed = Land(&landedBy);
        if (landed == FB_READER_SEEK_FAILED && StopOnFirstKeyframe()) return FB_READER_OK;
        if (landed != FB_READER_OK) return landed;
        const PacketId landing = IdOf(reader_.packet_);
        const PacketId nearest = ScanForLastKeyframe(landing);

        if (ReturnTo(nearest) || (!Same(nearest, landing) && ReturnTo(landing)) ||
            Reseek(landedBy, landing))
            return FB_READER_OK;
        av_packet_unref(&reader_.packet_);
        return FB_READER_SEEK_FAILED;
    }

private:
    bool Seek(const SeekRequest& request, int reserved = 0) {
        if (seekCalls_ >= kMaxSeekCalls - reserved) return false;
        ++seekCalls_;
        return reader_.SeekDemuxer(request.streamIndex, request.timestamp, request.flags) >= 0;
    }

    int32_t Land(SeekRequest* request) {
        int misses = 0;
        int64_t step = 1;
        for (;;) {
            if (!Seek(*request, kFirstKeyframeSeeks)) {
                // A raw stream has no timestamps to seek by at all; the
                // start of the data is still a place to return to.
                const bool firstTry = seekCalls_ == 1;
                if (!(firstTry && positionMs_ == 0.0 && reader_.ByteSeekAllowed()))
                    return FB_READER_SEEK_FAILED;
                *request = SeekRequest{-1, 0, AVSEEK_FLAG_BYTE};
                if (!Seek(*request, kFirstKeyframeSeeks)) return FB_READER_SEEK_FAILED;
            }
            if (reader_.ReadVideoPacket() < 0) return FB_READER_READ_FAILED;
            if ((reader_.packet_.flags & AV_PKT_FLAG_KEY) &&
                PlacementOf(reader_.packet_, timeBase_, positionMs_) != Placement::After)
                return FB_READER_OK;
            // Nothing lies before the start of the data.
            if (request->flags & AVSEEK_FLAG_BYTE) return FB_READER_SEEK_FAILED;
            if (++misses > kUnitStepMisses) step = step > INT64_MAX / 2 ? INT64_MAX : step * 2;
            if (request->timestamp < INT64_MIN + step) return FB_READER_SEEK_FAILED;
            request->timestamp -= step;
        }
    }

    // Leaves the stream's first keyframe pending when it is decoded after
    // the position; false (nothing pending) otherwise.
    bool StopOnFirstKeyframe() {
        const int stream = reader_.videoStreamIndex_;
        if (!Seek(SeekRequest{stream, INT64_MIN, AVSEEK_FLAG_BACKWARD}) &&
            !(reader_.ByteSeekAllowed() && Seek(SeekRequest{-1, 0, AVSEEK_FLAG_BYTE})))
            return false;
        for (int read = 0; read < kMaxPacketsBeforeFirstKeyframe; ++read) {
            if (reader_.ReadVideoPacket() < 0) return false;
            if (!(reader_.packet_.flags & AV_PKT_FLAG_KEY)) continue;
            if (PlacementOf(reader_.packet_, timeBase_, positionMs_) == Placement::AtOrBefore)
                break;  // the position is not before it: the landing failed for another reason
            reader_.packetPending_ = true;
            return true;
        }
        av_packet_unref(&reader_.packet_);
        return false;
    }

    PacketId ScanForLastKeyframe(PacketId last) {
        while (reader_.ReadVideoPacket() >= 0 &&
               PlacementOf(reader_.packet_, timeBase_, positionMs_) == Placement::AtOrBefore) {
            if (reader_.packet_.flags & AV_PKT_FLAG_KEY) last = IdOf(reader_.packet_);
        }
        return last;
    }

    static bool Same(const PacketId& a, const PacketId& b) {
        return a.pts == b.pts && a.dts == b.dts && a.pos == b.pos && a.size == b.size;
    }

    bool ReturnTo(const PacketId& keyframe) {
        const int stream = reader_.videoStreamIndex_;
        if (keyframe.dts != AV_NOPTS_VALUE &&
            Reseek(SeekRequest{stream, keyframe.dts, AVSEEK_FLAG_BACKWARD}, keyframe))
            return true;
        return keyframe.pts != AV_NOPTS_VALUE && keyframe.pts != keyframe.dts &&
               Reseek(SeekRequest{stream, keyframe.pts, AVSEEK_FLAG_BACKWARD}, keyframe);
    }

    bool Reseek(const SeekRequest& request, const PacketId& keyframe) {
        if (!Seek(request) || reader_.ReadVideoPacket() < 0) return false;
        if (!SamePacket(reader_.packet_, keyframe)) return false;
        reader_.packetPending_ = true;
        return true;
    }

    AvpReader& reader_;
    const double positionMs_;
    const AVRational timeBase_;
    int seekCalls_ = 0;
};

int32_t AvpReader::SeekNearestKeyframe(double positionMs) {
    // The bytes handed out last are released whatever happens next; a
    // keyframe a seek left for the next read stays unless the demuxer moves.
    handedOutKeyframe_ = false;
    if (!packetPending_) av_packet_unref(&packet_);
    if (deadline_.Aborted()) return FB_READER_READ_FAILED;

    // Written to be false for NaN as well.
    if (!(positionMs >= 0.0)) return FB_READER_OUT_OF_RANGE;
    // A live source or a server without ranges cannot go back (and often
    // states no duration): the demuxer is not touched, and reading goes on
    // where it was.
    if (!IsSeekable()) return FB_READER_SEEK_FAILED;
    if (!(positionMs <= SeekRangeEndMs())) return FB_READER_OUT_OF_RANGE;
    int64_t target;
    if (!SeekTarget(positionMs, VideoStream()->time_base, &target)) return FB_READER_SEEK_FAILED;

    // Where to come back to: the keyframe a seek left for the next read, or
    // the packet handed out last.
    const bool hadResumePoint = packetPending_ || hasResumePoint_;
    const ResumePoint resume = packetPending_ ? ResumePoint{IdOf(packet_), true} : resumePoint_;
    packetPending_ = false;
    av_packet_unref(&packet_);
    deadline_.Arm();
    const int32_t result = KeyframeSearch(*this, positionMs).Run(target);
    if (result == FB_READER_OK) {
        positionLost_ = false;
        return FB_READER_OK;
    }
    // The search moved the demuxer and gave up: back to where the reader
    // was, or, failing that, no more packets until a seek succeeds.
    if (!positionLost_ && !ReturnToResumePoint(hadResumePoint, resume)) positionLost_ = true;
    return result;
}

bool AvpReader::ReturnToResumePoint(bool known, const ResumePoint& resume) {
    constexpr int kMaxPacketsToScan = 4096;
    av_packet_unref(&packet_);
    const int stream = videoStreamIndex_;
    if (!known) {
        // Nothing was read yet: the start of the stream.
        return SeekDemuxer(stream, INT64_MIN, AVSEEK_FLAG_BACKWARD) >= 0 ||
               SeekDemuxer(-1, 0, AVSEEK_FLAG_BYTE) >= 0;
    }
    const PacketId& id = resume.packet;
    const int64_t timestamp = id.dts != AV_NOPTS_VALUE ? id.dts : id.pts;
    if (timestamp == AV_NOPTS_VALUE) return false;
    // Backward to a keyframe at or before the packet, then forward to it.
    if (SeekDemuxer(stream, timestamp, AVSEEK_FLAG_BACKWARD) < 0) return false;
    for (int scanned = 0; scanned < kMaxPacketsToScan; ++scanned) {
        if (ReadVideoPacket() < 0) return false;
        const bool same = packet_.size == id.size &&
                          (packet_.pos < 0 || id.pos < 0 || packet_.pos == id.pos) &&
                          packet_.pts == id.pts && packet_.dts == id.dts;
        if (!same) continue;
        if (resume.pending) {
            packetPending_ = true;  // the next read hands it out, as before the seek
        } else {
            av_packet_unref(&packet_);
        }
        return true;
    }
    av_packet_unref(&packet_);
    return false;
}

}  // namespace framebridge
