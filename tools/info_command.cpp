// framebridge info: what the reader and the first decoded frame say.
#include <cmath>
#include <cstdio>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "common.h"

namespace {

// Prints what a video source says of itself and what one pass over its packets shows. RunInfo
// opens the source and prints the facts known from the open, then reads packets in one loop: they
// go to the decoder until the first frame arrives, and from there on they are only counted. The
// counters filled by that loop feed the live report and the choice of exit status. That choice
// comes last, so the facts are already printed when decoding turns out to fail.
const char kHelp[] =
    "usage: framebridge info [FILE|URL] [--frames N] [--seconds S] [--max-pixels N]\n"
    "                        [--options \"k=v;...\"] [--timeout MS]\n"
    "\n"
    "Prints the video stream's codec (name and FFmpeg id), the container's\n"
    "duration, the stream's frame rate, frame count (as the container states\n"
    "it), start time, rotation, colour range and matrix, whether the source can\n"
    "seek, the decoded size and pixel format of the first frame, the number of\n"
    "video packets and keyframes, and the size of the codec set-up bytes\n"
    "(extradata). Fails when no frame can be decoded. The packets are those of\n"
    "the whole file; on a live source (one that cannot seek) only the first %d\n"
    "packets, or %d seconds of them, whichever ends first, unless --frames or\n"
    "--seconds says otherwise. A live source has no duration: instead its\n"
    "transport, bit rate over the packets read, keyframe interval (in\n"
    "pictures and seconds) and the codec's profile are printed.\n"
    "  --frames N      count at most N video packets\n"
    "  --seconds S     count packets for at most S seconds (decimals allowed)\n" MAX_PIXELS_HELP
        OPEN_OPTIONS_HELP "Ctrl-C prints the counts so far and exits with 130.\n";

// What info reads of a live source when no limit is given: a few seconds of
// a camera, enough to see its keyframe interval.
constexpr int32_t kLivePackets = 100;
// Used with kLivePackets, and only when neither --frames nor --seconds is given.
constexpr int32_t kLiveSeconds = 10;

// FFmpeg's name functions return null for a number they do not know, and building a string from
// null is undefined, so null is shown as unspecified too.
std::string ColourName(const char* name, int32_t unspecified, int32_t value) {
    return value == unspecified || !name ? "unspecified" : name;
}

void PrintStreamFacts(const AvpStreamInfo& stream) {
    // The test also keeps an unknown rate of 0/0 from being divided. 30000/1001 prints as 29.970
    // fps.
    if (stream.frameRateNum > 0)
        std::printf("frame rate:    %d/%d (%.3f fps)\n", stream.frameRateNum, stream.frameRateDen,
                    static_cast<double>(stream.frameRateNum) / stream.frameRateDen);
    else
        std::printf("frame rate:    unknown\n");
    if (stream.frameCount > 0)
        std::printf("frame count:   %lld (as the container states it)\n",
                    static_cast<long long>(stream.frameCount));
    else
        std::printf("frame count:   not stated by the container\n");
    // A start of 0 is a real start time, so only FB_NO_TIME counts as unknown.
    if (stream.startTime != FB_NO_TIME)
        std::printf("start time:    %.3f ms (%lld in time base %d/%d)\n", stream.startTimeMs,
                    static_cast<long long>(stream.startTime), stream.timeBaseNum,
                    stream.timeBaseDen);
    else
        std::printf("start time:    unknown\n");
    std::printf("rotation:      %d degrees clockwise for upright display\n", stream.rotation);
    const char* range = stream.colorRange == 1   ? "limited"
                        : stream.colorRange == 2 ? "full"
                                                 : "unspecified";
    // ColourName returns temporary strings. They live until the whole printf call ends, so the
    // c_str() pointers stay valid while it prints.
    std::printf(
        "colour:        range %s, matrix %s, primaries %s, transfer %s\n", range,
        ColourName(av_color_space_name(static_cast<AVColorSpace>(stream.colorSpace)),
                   AVCOL_SPC_UNSPECIFIED, stream.colorSpace)
            .c_str(),
        ColourName(av_color_primaries_name(static_cast<AVColorPrimaries>(stream.colorPrimaries)),
                   AVCOL_PRI_UNSPECIFIED, stream.colorPrimaries)
            .c_str(),
        ColourName(av_color_transfer_name(
                       static_cast<AVColorTransferCharacteristic>(stream.colorTransfer)),
                   AVCOL_TRC_UNSPECIFIED, stream.colorTransfer)
            .c_str());
    std::printf("seekable:      %s\n", stream.isSeekable ? "yes" : "no");
}

// The profile an H.264 or HEVC stream's set-up bytes name (avcC/hvcC, or
// parameter sets after Annex B start codes); -1 when they name none.
int ProfileOf(int32_t codecId, const uint8_t* data, int32_t size) {
    // Four bytes are the least that hold a three-byte start code and a NAL header; the test also
    // covers the read of data[1] below.
    if (!data || size < 4) return -1;
    const bool h264 = codecId == AV_CODEC_ID_H264, hevc = codecId == AV_CODEC_ID_HEVC;
    if (!h264 && !hevc) return -1;
    // Both avcC and hvcC begin with a version byte of 1, while Annex B data begin with a zero
    // byte, so the first byte tells them apart. In avcC the whole of byte 1 is the profile; hvcC
    // shares that byte with the profile space and tier, so only the low five bits are taken: 0x61
    // gives 1.
    if (data[0] == 1) return h264 ? data[1] : (data[1] & 0x1f);  // avcC / hvcC
    // A four-byte start code (0 0 0 1) is found too, one step later, at its second zero. The loop
    // bound keeps two bytes after the start code in range: the NAL header and the one behind it.
    for (int32_t i = 0; i + 4 < size; ++i) {
        if (!(data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)) continue;
        const uint8_t* nal = data + i + 3;
        const int32_t left = size - i - 3;
        // The low five bits of an H.264 NAL header are its type, 7 for a sequence parameter set,
        // whose next byte is the profile: 0x67 0x64 gives 100.
        if (h264 && (nal[0] & 0x1f) == 7 && left > 1) return nal[1];
        // HEVC's SPS: two header bytes, one byte of ids and flags, then the
        // profile space, tier and profile.
        if (hevc && ((nal[0] >> 1) & 0x3f) == 33 && left > 3) return nal[3] & 0x1f;
    }
    return -1;
}

// Judged from the path and the option text alone, not from the connection. Only rtsp and rtsps get
// the RTP detail; another scheme is returned as written. The caller asks only for live sources, so
// a path without a scheme is taken for a pipe or device.
std::string TransportOf(const std::string& path, const std::string& options) {
    const size_t scheme = path.find("://");
    if (scheme == std::string::npos) return "a pipe or device";
    const std::string name = path.substr(0, scheme);
    if (name != "rtsp" && name != "rtsps") return name;
    if (options.find("rtsp_transport=tcp") != std::string::npos)
        return name + ", RTP over the RTSP connection (rtsp_transport=tcp)";
    // Has to follow the tcp test, since this shorter text matches rtsp_transport=tcp as well.
    if (options.find("rtsp_transport=") != std::string::npos)
        return name + ", as rtsp_transport asks";
    return name + ", RTP over UDP (FFmpeg's first choice; TCP where the server refuses UDP)";
}

}  // namespace

// Apart from --help, returns kExitOk only when a frame was decoded, its format could be read and
// Ctrl-C was not pressed. Stopping at a packet or time limit is still a success.
int RunInfo(const std::vector<std::string>& args) {
    std::string path;
    Source source;
    RunLimits limits;
    int status = kExitOk;
    for (size_t i = 0; i < args.size(); ++i) {
        if (IsHelp(args[i])) {
            // kHelp is a format string whose two %d are filled in this order, so a literal percent
            // sign added to it or to the shared help macros would have to be doubled.
            std::printf(kHelp, kLivePackets, kLiveSeconds);
            return kExitOk;
        }
        // A helper returns true once it recognises the option, even when the value is bad, so
        // status must be checked inside. The helpers advance i over the value themselves.
        if (TakeOpenOption("info", args, i, source, status) ||
            TakeLimitOption("info", args, i, limits, true, status)) {
            if (status != kExitOk) return status;
            continue;
        }
        // kExitOk is 0, so the condition holds just for an error status.
        if (const int bad = TakeOperand("info", args[i], path)) return bad;
    }

    // OpenSource reports its own failures, so only the status is chosen here; Ctrl-C during the
    // open gives 130 instead of 1.
    if (!OpenSource(path, source))
        return Stop::Interrupted() ? ReportInterrupted(source.path) : kExitFailure;
    std::printf("file:          %s\n", Masked(source.path).c_str());
    std::printf("codec:         %s (FFmpeg id %d)\n", CodecName(source.info.codecId).c_str(),
                source.info.codecId);
    if (source.IsLive())
        std::printf("duration:      none (a live source)\n");
    else
        std::printf("duration:      %.0f ms\n", source.info.durationMs);
    std::printf("extradata:     %d bytes\n", source.extradataSize);
    PrintStreamFacts(source.stream);

    Decoder decoder;
    if (!OpenDecoder(source, decoder)) return kExitFailure;
    // A live source may never end by itself. Giving either option drops both defaults: --frames
    // 500 alone reads with no time limit.
    if (source.IsLive() && limits.frames == 0 && limits.seconds == 0) {
        limits.frames = kLivePackets;
        limits.seconds = kLiveSeconds;
        std::printf("live source:   counting the first %d packets or %d seconds\n", kLivePackets,
                    kLiveSeconds);
    }
    // Set after the open and the decoder's set-up, because --seconds is meant for the reading. The
    // loop learns of it through Stop::Requested.
    Stop::SetRunLimit(limits.seconds);

    // Decodes until the first frame, then only counts the remaining packets.
    int32_t width = -1, height = -1, format = -1;
    bool decoding = true;
    LoopStats stats;
    // Called from within SendAndReceive or Drain. Only the size and format are used afterwards;
    // planes and lineSizes are there because the call needs them. Clearing decoding even when the
    // frame cannot be fetched means no further packet is decoded, and the format of -1 then leads
    // to the failure at the end. Returning true lets the running call finish normally.
    auto onFrame = [&] {
        uint8_t* planes[8];
        int32_t lineSizes[8];
        if (GetDecoderBackBufferUnsafe(&decoder.handle, planes, lineSizes, &format, &width,
                                       &height) != 0)
            format = -1;
        decoding = false;
        return true;
    };
    AvpPacket packet = BlankPacket();
    // Keyframe intervals in pictures: the slices of one picture share a time.
    int64_t pictures = 0, firstKeyPicture = -1, lastKeyPicture = -1;
    // NaN stands for no time yet. It is unequal to every number, so the first packet counts as a
    // new picture.
    double firstKeyMs = NAN, lastKeyMs = NAN, previousMs = NAN;
    const double readStart = NowSeconds();
    // The limits are tested before the read, so --frames 10 never reads an eleventh packet. End of
    // stream, a read error and a deadline all end the loop alike.
    while ((limits.frames == 0 || stats.packets < limits.frames) && !Stop::Requested() &&
           avpReadNextVideoPacket(source.reader.handle, &packet) == FB_READER_OK) {
        ++stats.packets;
        const double timeMs = HasTime(packet.ptsMs) ? packet.ptsMs : packet.dtsMs;
        // A packet without a time cannot be matched to the one before it and counts as a picture
        // of its own. Times of 0, 0 and 40 make two pictures, the second packet being another
        // slice of the first.
        const bool newPicture = !HasTime(timeMs) || !HasTime(previousMs) || timeMs != previousMs;
        previousMs = timeMs;
        if (newPicture) ++pictures;
        if (packet.isKeyframe && newPicture) {
            // pictures has already been raised for this packet, so numbering starts at 1 and a
            // negative value can only mean that no keyframe came before.
            if (firstKeyPicture < 0) {
                firstKeyPicture = pictures;
                firstKeyMs = timeMs;
            }
            lastKeyPicture = pictures;
            lastKeyMs = timeMs;
        }
        if (packet.isKeyframe) ++stats.keyframes;
        // Decoding times follow the order of the packets, while presentation times jump back and
        // forth around reordered pictures. WarnIfEndedEarly later gets the range collected here.
        NotePacketTime(stats, packet.dtsMs);
        if (decoding) SendAndReceive(decoder, packet.data, packet.size, stats, onFrame);
    }
    // A decoder can hold frames back until it has seen later packets, so a short stream may give
    // its first frame only when drained.
    if (decoding) Drain(decoder, stats, onFrame);

    // FFmpeg numbers its pixel formats from 0, so -1 is free to mean that no frame was obtained.
    if (format >= 0)
        std::printf("frame:         %dx%d %s (FFmpeg pixel format %d)\n", width, height,
                    PixelFormatName(format).c_str(), format);
    else
        std::printf("frame:         none decoded\n");
    std::printf("video packets: %lld\n", static_cast<long long>(stats.packets));
    std::printf("keyframes:     %lld\n", static_cast<long long>(stats.keyframes));
    if (source.IsLive()) {
        const double readSeconds = NowSeconds() - readStart;
        // Zeroed so that bytes reads as 0 if the call fills nothing in.
        AvpLiveStats live{};
        live.structSize = sizeof live;
        avpGetLiveStats(source.reader.handle, &live);
        std::printf("transport:     %s\n", TransportOf(source.path, source.options).c_str());
        // Bytes become kilobits: 1250000 bytes in 10 s give 1000 kbit/s. The test avoids a
        // division by zero when the loop ended at once.
        if (readSeconds > 0)
            std::printf("bit rate:      %.0f kbit/s over %.1f s\n",
                        live.bytes * 8 / readSeconds / 1000, readSeconds);
        const int64_t intervals = stats.keyframes > 1 ? stats.keyframes - 1 : 0;
        if (intervals > 0 && lastKeyPicture > firstKeyPicture) {
            const double everyPictures =
                static_cast<double>(lastKeyPicture - firstKeyPicture) / intervals;
            if (HasTime(firstKeyMs) && HasTime(lastKeyMs))
                std::printf("keyframe every %.0f pictures (%.2f s)\n", everyPictures,
                            (lastKeyMs - firstKeyMs) / 1000 / intervals);
            else
                std::printf("keyframe every %.0f pictures\n", everyPictures);
        } else {
            std::printf("keyframe every ? (fewer than two keyframes read)\n");
        }
        const int profile = ProfileOf(source.info.codecId, source.extradata, source.extradataSize);
        // avcodec_profile_name returns null when it has no name for the number, which prints as
        // not stated, the same as a profile of -1.
        const char* profileName =
            profile >= 0
                ? avcodec_profile_name(static_cast<AVCodecID>(source.info.codecId), profile)
                : nullptr;
        std::printf("profile:       %s\n", profileName ? profileName : "not stated");
    }
    // Puts the report out before the messages on the standard error stream, which could otherwise
    // overtake it when both go to one place.
    std::fflush(stdout);
    // Comes before the checks below, so Ctrl-C ahead of the first frame is not reported as a
    // decoding failure.
    if (Stop::Interrupted()) return ReportInterrupted(source.path);
    // Reaching --frames does not go through Stop, so it is tested separately. A read stopped on
    // purpose falls short of the duration and must not bring the warning about a file cut short.
    const bool limited = Stop::Requested() || (limits.frames > 0 && stats.packets >= limits.frames);
    if (!limited) WarnIfEndedEarly(source, stats);
    // Tested before format, which is also -1 when nothing was read, so that the message names the
    // nearer cause.
    if (stats.packets == 0) return ReportProblem(source.path, "no video packet could be read");
    // When packets were refused, the last refusal's code is shown as the likely reason; with none
    // refused there is no code to give.
    if (format < 0) {
        if (stats.rejectedPackets > 0)
            return ReportFailure(source.path,
                                 "no frame could be decoded; the decoder refused " +
                                     std::to_string(stats.rejectedPackets) + " packets",
                                 FB_FAMILY_DECODING, stats.lastRejection);
        return ReportProblem(source.path, "no frame could be decoded");
    }
    return kExitOk;
}
