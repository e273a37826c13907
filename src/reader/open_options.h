// Options given to an open as one string of "key=value" pairs separated by
// ';'. The library's own keys are taken out; every other pair goes to
// FFmpeg's open, and whatever FFmpeg leaves unconsumed is reported.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/dict.h>
}

namespace Decoder {

enum class SeekMode { Exact, Approximate };

struct OpenOptions {
    OpenOptions() = default;
    ~OpenOptions() { av_dict_free(&formatOptions); }
    OpenOptions(const OpenOptions&) = delete;
    OpenOptions& operator=(const OpenOptions&) = delete;

    SeekMode seekMode = SeekMode::Exact;
    int32_t cudaDevice = -1;  // -1: decode on the CPU
    int32_t threads = 1;      // as SetDecoderThreadCount
    int32_t timeoutMs;        // set by the parser's caller before parsing
    // Owned; avformat_open_input takes out what it consumes.
    AVDictionary* formatOptions = nullptr;
};

enum class OptionsResult { Ok, Malformed, NoMemory };

// Parses `text` (NULL or "" for none) into `options`. A pair without '=',
// an empty key, or a value the library's own key does not take is
// Malformed; the offending pair is written to `problem`.
OptionsResult ParseOpenOptions(const char* text, OpenOptions* options, std::string* problem);

// The first key FFmpeg left in the dictionary after an open, or "" when it
// consumed every one.
std::string FirstUnconsumedKey(const AVDictionary* leftover);

}  // namespace Decoder
