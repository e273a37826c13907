/*
 * Parses a host's ';'-separated "key=value" string from left to right, keeping the reader's own
 * keys and collecting the rest for FFmpeg. The first bad pair stops the parse with the earlier
 * ones already applied, so the options are complete only when the result is Ok. The settings then
 * borrow their strings and dictionary from the same ReaderOptions.
 */
#include "reader/reader_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Decoder {

namespace {

bool ParseCount(const std::string& text, int64_t maximum, int64_t* value) {
    if (text.empty()) return false;
    // Cleared first because strtoll sets errno on overflow but leaves it alone on success.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < 0 || parsed > maximum) return false;
    *value = parsed;
    return true;
}

// Takes one of the reader's own keys; false when `key` is not one of them.
bool TakeReaderKey(const std::string& key, const std::string& value, ReaderOptions* options,
                   bool* valid) {
    int64_t number = 0;
    ReaderSettings& settings = options->settings;
    if (key == "max_pixels") {
        *valid = ParseCount(value, INT64_MAX, &number);
        // Stored even when parsing failed, as 0; the caller sees `valid` false and ends the parse.
        settings.maxPixels = number;
    } else if (key == "max_packet_bytes") {
        *valid = ParseCount(value, INT32_MAX, &number);
        settings.maxPacketBytes = static_cast<int32_t>(number);
    } else if (key == "start_at_keyframe") {
        *valid = value == "0" || value == "1";
        settings.startAtKeyframe = value == "1";
    } else if (key == "protocol_whitelist") {
        options->protocolWhitelist = value;
        *valid = !value.empty();
    } else if (key == "format_whitelist") {
        options->formatWhitelist = value;
        *valid = !value.empty();
    } else {
        return false;
    }
    return true;
}

}  // namespace

ParseResult ParseReaderOptions(const char* text, ReaderOptions* options, std::string* problem) {
    const std::string all = text ? text : "";
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        const std::string pair = all.substr(start, end - start);
        // Steps over the separator, or past the end after the last pair: "a=1;" goes 0, 4, 5, with
        // an empty pair at 4 that is skipped.
        start = end + 1;
        if (pair.empty()) continue;  // "a=1;;b=2" and a trailing ';'
        const size_t equals = pair.find('=');
        if (equals == std::string::npos || equals == 0) {
            *problem = pair;
            return ParseResult::Malformed;
        }
        const std::string key = pair.substr(0, equals);
        const std::string value = pair.substr(equals + 1);
        bool valid = true;
        if (TakeReaderKey(key, value, options, &valid)) {
            if (!valid) {
                *problem = pair;
                return ParseResult::Malformed;
            }
            continue;
        }
        // Flags of 0 make FFmpeg copy both strings and overwrite an earlier entry, so the last of
        // two equal keys wins.
        if (av_dict_set(&options->ffmpegOptions, key.c_str(), value.c_str(), 0) < 0)
            return ParseResult::NoMemory;
    }
    ReaderSettings& settings = options->settings;
    settings.protocolWhitelist =
        options->protocolWhitelist.empty() ? nullptr : options->protocolWhitelist.c_str();
    settings.formatWhitelist =
        options->formatWhitelist.empty() ? nullptr : options->formatWhitelist.c_str();
    // The same pointer, not a copy: freeing or changing the dictionary in `options` affects these
    // settings too.
    settings.ffmpegOptions = options->ffmpegOptions;
    return ParseResult::Ok;
}

}  // namespace Decoder
