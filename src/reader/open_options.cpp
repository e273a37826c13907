#include "reader/open_options.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Decoder {

namespace {

// Whole-string decimal in [low, high].
bool ParseInteger(const std::string& text, long low, long high, int32_t* out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

bool ParseDevice(const std::string& value, int32_t* device) {
    if (value == "cpu") {
        *device = -1;
        return true;
    }
    return value.compare(0, 5, "cuda:") == 0 && ParseInteger(value.substr(5), 0, 255, device);
}

// Takes a library key; false when its value is refused. Keys that are not
// the library's go to FFmpeg.
bool TakeLibraryKey(const std::string& key, const std::string& value, OpenOptions* options,
                    bool* taken) {
    *taken = true;
    if (key == "seek_mode") {
        if (value == "exact") options->seekMode = SeekMode::Exact;
        else if (value == "approximate") options->seekMode = SeekMode::Approximate;
        else return false;
        return true;
    }
    if (key == "device") return ParseDevice(value, &options->cudaDevice);
    if (key == "threads") return ParseInteger(value, 0, 64, &options->threads);
    if (key == "timeout_ms") return ParseInteger(value, 0, INT32_MAX, &options->timeoutMs);
    *taken = false;
    return true;
}

}  // namespace

OptionsResult ParseOpenOptions(const char* text, OpenOptions* options, std::string* problem) {
    if (!text) return OptionsResult::Ok;
    const std::string all(text);
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        const std::string pair = all.substr(start, end - start);
        start = end + 1;
        if (pair.empty()) continue;  // "a=1;" and "" are fine
        const size_t equals = pair.find('=');
        if (equals == std::string::npos || equals == 0) {
            *problem = pair;
            return OptionsResult::Malformed;
        }
        const std::string key = pair.substr(0, equals);
        const std::string value = pair.substr(equals + 1);
        bool taken = false;
        if (!TakeLibraryKey(key, value, options, &taken)) {
            *problem = pair;
            return OptionsResult::Malformed;
        }
        if (!taken && av_dict_set(&options->formatOptions, key.c_str(), value.c_str(), 0) < 0)
            return OptionsResult::NoMemory;
    }
    return OptionsResult::Ok;
}

std::string FirstUnconsumedKey(const AVDictionary* leftover) {
    const AVDictionaryEntry* entry = av_dict_get(leftover, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    return entry ? std::string(entry->key) : std::string();
}

}  // namespace Decoder
