// What an open is given besides the source. First the options a host gives
// as one string of "key=value" pairs separated by ';' (avpOpenWithOptions,
// fbVideoOpen). One parser serves both: the reader's keys (max_pixels,
// max_packet_bytes, start_at_keyframe, stream, protocol_whitelist,
// format_whitelist)
// and, for a video handle, the video family's (seek_mode, device, threads,
// batch_threads, timeout_ms) are taken out; every other pair goes to FFmpeg's open, and the
// reader refuses the open when FFmpeg leaves one unconsumed. Then the
// dictionaries the reader hands FFmpeg's open and its probe.
#pragma once

#include <cstdint>
#include <string>

#include "ffmpeg_ptr.h"
#include "reader/avp_reader.h"

namespace framebridge {

enum class SeekMode { Exact, Approximate };

struct OpenOptions {
    OpenOptions() = default;
    OpenOptions(const OpenOptions&) = delete;
    OpenOptions& operator=(const OpenOptions&) = delete;

    // For the reader; its whitelists and FFmpeg options point into the
    // members below once parsing is done.
    ReaderSettings reader;
    std::string protocolWhitelist;
    std::string formatWhitelist;
    DictionaryPtr ffmpegOptions;

    // The video family's own.
    SeekMode seekMode = SeekMode::Exact;
    int32_t cudaDevice = -1;  // -1: decode on the CPU
    int32_t threads = 1;      // as SetDecoderThreadCount
    // Workers of a batch over several groups of pictures; 0 one per core.
    int32_t batchThreads = 1;
    // Degrees clockwise the delivered pictures are turned by, or
    // FB_ROTATE_AUTO for the stream's own rotation.
    int32_t rotation = 0;
    // FFmpeg's AVColorSpace / AVColorRange numbers the host states over the
    // stream's tags, and a YUV output's range; -1 for none.
    int32_t colorSpace = -1;
    int32_t colorRange = -1;
    int32_t outputRange = -1;
    // The bytes the exact index may keep; 0 no bound.
    int64_t maxIndexBytes = 0;
    // Only keyframes are read and decoded.
    bool keyframesOnly = false;
    // Live sources: a reader thread keeps only the newest picture.
    bool newestFrame = false;
    // Live sources: opened again when they end, fail or stall, waiting at
    // most reconnectMaxMs between tries.
    bool reconnect = false;
    int32_t reconnectMaxMs = 4000;
};

enum class OptionsResult { Ok, Malformed, NoMemory };

// Which keys a parse takes out besides the reader's.
enum class OptionKeys { Reader, Video };

// Parses `text` (NULL or "" for none) into `options`. A pair without '=',
// an empty key, or a value a library key does not take is Malformed; the
// offending pair is written to `problem`. `options->reader.timeoutMs` keeps
// what the caller set unless the video family's timeout_ms is given.
OptionsResult ParseOpenOptions(const char* text, OptionKeys keys, OpenOptions* options,
                               std::string* problem);

// FFmpeg's options for the open: the host's, and the whitelists chosen as
// ReaderSettings says (a local source gets the local defaults).
// FB_READER_NO_MEMORY when a copy or an entry cannot be made.
int32_t FfmpegOpenOptions(bool local, const ReaderSettings& settings, DictionaryPtr* options);

// Per-stream options for the probing decoders: the picture limit (none when
// maxPixels is 0).
class ProbeOptions {
public:
    ProbeOptions(unsigned streams, int64_t maxPixels);
    ~ProbeOptions();
    ProbeOptions(const ProbeOptions&) = delete;
    ProbeOptions& operator=(const ProbeOptions&) = delete;
    bool Failed() const { return failed_; }
    // For avformat_find_stream_info: one dictionary per stream, or null.
    AVDictionary** Get() const { return options_.get(); }

private:
    unsigned count_;
    AvMemoryPtr<AVDictionary*> options_;
    bool failed_ = false;
};

}  // namespace framebridge
