// The option string of avpOpenWithOptions: "key=value" pairs separated by
// ';'. The reader's own keys are taken out into ReaderSettings; every other
// pair is left for FFmpeg's open, which reports what it did not consume.
#pragma once

#include <string>

extern "C" {
#include <libavutil/dict.h>
}

#include "reader/avp_reader.h"

namespace Decoder {

// Owns what a parsed option string holds; `settings` points into it.
struct ReaderOptions {
    ReaderOptions() = default;
    ~ReaderOptions() { av_dict_free(&ffmpegOptions); }
    ReaderOptions(const ReaderOptions&) = delete;
    ReaderOptions& operator=(const ReaderOptions&) = delete;

    ReaderSettings settings;
    std::string protocolWhitelist;
    std::string formatWhitelist;
    AVDictionary* ffmpegOptions = nullptr;
};

enum class ParseResult { Ok, Malformed, NoMemory };

// Parses `text` (NULL or "" for none) into `options`. A pair without '=', an
// empty key, or a value one of the reader's keys does not take is Malformed,
// and the pair is written to `problem`.
ParseResult ParseReaderOptions(const char* text, ReaderOptions* options, std::string* problem);

}  // namespace Decoder
