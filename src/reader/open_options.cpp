/*
 * Splits a host's option string into pairs, offers each to the reader's keys and then, for a video
 * handle, to the video keys, and stores what neither takes in an FFmpeg dictionary. Each taker
 * answers with a three-way result, so an unknown key is passed on while a bad value ends the
 * parse. After a successful parse the reader settings borrow pointers into the same OpenOptions,
 * which must therefore outlive their use. FfmpegOpenOptions later merges those settings into the
 * dictionary for the open, adding restrictive defaults for local sources. ProbeOptions separately
 * builds and owns one dictionary per stream for the probe.
 */
#include "reader/open_options.h"

#include "framebridge.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/pixdesc.h>
}

namespace framebridge {

namespace {

// Whole-string decimal in [low, high].
bool ParseInteger(const std::string& text, long long low, long long high, long long* out) {
    // Without this, strtoll would convert nothing and leave `end` on the terminator, so an empty
    // value would pass as 0.
    if (text.empty()) return false;
    // strtoll sets errno on overflow but never clears it, so an earlier failure would otherwise
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    *out = value;
    return true;
}

bool ParseInteger32(const std::string& text, long long low, long long high, int32_t* out) {
    long long value = 0;
    if (!ParseInteger(text, low, high, &value)) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

// Gives -1 for "cpu" and the index for "cuda:N", so "cuda:3" gives 3. A bare "cuda:" leaves an
// empty number, which ParseInteger refuses. The prefix test comes first, so substr(5) never starts
// past the end of a shorter value.
bool ParseDevice(const std::string& value, int32_t* device) {
    if (value == "cpu") {
        *device = -1;
        return true;
    }
    return value.compare(0, 5, "cuda:") == 0 && ParseInteger32(value.substr(5), 0, 255, device);
}

// Blanks around a key or a value are not part of it, on either side.
std::string Trimmed(const std::string& text) {
    static const char* const kBlanks = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) return std::string();
    // Blanks inside the text stay: for " a b " the first and last non-blanks are at 1 and 3, so
    // three characters are kept, "a b".
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// NotMine lets the caller try the next owner of the key; Refused means that the key was recognised
// but its value was not acceptable.
enum class Answer { Taken, NotMine, Refused };

Answer TakeReaderKey(const std::string& key, const std::string& value, OpenOptions* options) {
    ReaderSettings& reader = options->reader;
    long long number = 0;
    if (key == "max_pixels") {
        if (!ParseInteger(value, 0, INT64_MAX, &number)) return Answer::Refused;
        reader.maxPixels = number;
    } else if (key == "max_packet_bytes") {
        // The upper bound is what makes the narrowing cast below lossless.
        if (!ParseInteger(value, 0, INT32_MAX, &number)) return Answer::Refused;
        reader.maxPacketBytes = static_cast<int32_t>(number);
    } else if (key == "start_at_keyframe") {
        if (value != "0" && value != "1") return Answer::Refused;
        reader.startAtKeyframe = value == "1";
    } else if (key == "stream") {
        if (!ParseInteger(value, 0, 9999, &number)) return Answer::Refused;
        reader.videoStream = static_cast<int32_t>(number);
    } else if (key == "low_latency") {
        if (value != "0" && value != "1") return Answer::Refused;
        reader.lowLatency = value == "1";
    } else if (key == "protocol_whitelist") {
        // An empty string stands for "no whitelist given" when ParseOpenOptions sets the pointers,
        // so accepting one here would silently select the defaults instead.
        if (value.empty()) return Answer::Refused;
        options->protocolWhitelist = value;
    } else if (key == "format_whitelist") {
        if (value.empty()) return Answer::Refused;
        options->formatWhitelist = value;
    } else {
        return Answer::NotMine;
    }
    return Answer::Taken;
}

bool ParseRotation(const std::string& value, int32_t* rotation) {
    // Matched as exact text, not as numbers: "090" and "360" are both refused.
    static const struct {
        const char* text;
        int32_t degrees;
    } kRotations[] = {
        {"auto", FB_ROTATE_AUTO}, {"none", 0}, {"0", 0}, {"90", 90}, {"180", 180}, {"270", 270}};
    for (const auto& known : kRotations)
        if (value == known.text) {
            *rotation = known.degrees;
            return true;
        }
    return false;
}

// Several branches store a value before `valid` is examined: "seek_mode=fast" sets Exact and is
// then refused. The options of a parse that did not return Ok are therefore not meaningful.
Answer TakeVideoKey(const std::string& key, const std::string& value, OpenOptions* options) {
    bool valid = true;
    if (key == "seek_mode") {
        valid = value == "exact" || value == "approximate";
        options->seekMode = value == "approximate" ? SeekMode::Approximate : SeekMode::Exact;
    } else if (key == "device") {
        valid = ParseDevice(value, &options->cudaDevice);
    } else if (key == "threads") {
        valid = ParseInteger32(value, 0, 64, &options->threads);
    } else if (key == "batch_threads") {
        valid = ParseInteger32(value, 0, 64, &options->batchThreads);
    } else if (key == "timeout_ms") {
        valid = ParseInteger32(value, 0, INT32_MAX, &options->reader.timeoutMs);
    } else if (key == "keyframes_only") {
        valid = value == "0" || value == "1";
        options->keyframesOnly = value == "1";
    } else if (key == "rotate") {
        valid = ParseRotation(value, &options->rotation);
    } else if (key == "color_space") {
        // FFmpeg's names (bt709, bt470bg, smpte170m, bt2020nc, ...).
        const int space = av_color_space_from_name(value.c_str());
        // A negative result is an unknown name. Zero is a real colour space (RGB), so the test
        // must be >= 0.
        valid = space >= 0 && space != AVCOL_SPC_UNSPECIFIED && space != AVCOL_SPC_RESERVED;
        options->colorSpace = space;
    } else if (key == "color_range" || key == "out_range") {
        valid = value == "limited" || value == "full";
        (key == "color_range" ? options->colorRange : options->outputRange) =
            value == "full" ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    } else if (key == "newest_frame" || key == "reconnect") {
        valid = value == "0" || value == "1";
        (key == "reconnect" ? options->reconnect : options->newestFrame) = value == "1";
    } else if (key == "reconnect_max_ms") {
        valid = ParseInteger32(value, 250, 3600000, &options->reconnectMaxMs);
    } else if (key == "max_index_bytes") {
        long long bytes = 0;
        valid = ParseInteger(value, 0, INT64_MAX, &bytes);
        options->maxIndexBytes = bytes;
    } else {
        return Answer::NotMine;
    }
    return valid ? Answer::Taken : Answer::Refused;
}

// FFmpeg's own whitelist for what a local file may open nested.
constexpr const char* kLocalProtocols = "file,crypto,data";

// Formats that read other files or run scripts named inside the source: an
// untrusted local file must not pull in what it names.
bool OpensOtherSources(const char* names) {
    static const char* const kRefused = "hls,applehttp,dash,concat,imf,avisynth,vapoursynth";
    // Both arguments are comma-separated lists, so a demuxer with several names is refused if any
    // one of them matches.
    return av_match_list(names, kRefused, ',') > 0;
}

// Every demuxer of this FFmpeg except those above, as format_whitelist.
const std::string& LocalFormats() {
    // Built once on first use and kept for the life of the process, so FfmpegOpenOptions can hold
    // its c_str() without owning it.
    static const std::string formats = [] {
        std::string list;
        void* state = nullptr;
        while (const AVInputFormat* format = av_demuxer_iterate(&state)) {
            if (OpensOtherSources(format->name)) continue;
            if (!list.empty()) list += ',';
            list += format->name;
        }
        return list;
    }();
    return formats;
}

}  // namespace

OptionsResult ParseOpenOptions(const char* text, OptionKeys keys, OpenOptions* options,
                               std::string* problem) {
    const std::string all = text ? text : "";
    // A video handle decodes what it reads, so it takes an RTP camera's
    // pieces as they come unless the host says otherwise.
    if (keys == OptionKeys::Video) options->reader.lowLatency = true;
    size_t start = 0;
    // With <=, a final empty piece is visited and skipped: "a=1;" has size 4, so start reaches 4,
    // then 5, and the loop ends.
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        // Replacing npos matters for progress: npos + 1 wraps to 0 and would restart the scan from
        // the beginning.
        if (end == std::string::npos) end = all.size();
        const std::string pair = all.substr(start, end - start);
        start = end + 1;
        if (Trimmed(pair).empty()) continue;  // "a=1;;b=2", a trailing ';' and "" are fine
        // Only the first '=' separates, so a value may itself contain '='; it cannot contain ';',
        // which has already split the text.
        const size_t equals = pair.find('=');
        const std::string key = Trimmed(pair.substr(0, equals));
        if (equals == std::string::npos || key.empty()) {
            *problem = pair;
            return OptionsResult::Malformed;
        }
        const std::string value = Trimmed(pair.substr(equals + 1));
        // With OptionKeys::Reader the video keys are not tried, so "threads=4" then goes to
        // FFmpeg's dictionary.
        Answer answer = TakeReaderKey(key, value, options);
        if (answer == Answer::NotMine && keys == OptionKeys::Video)
            answer = TakeVideoKey(key, value, options);
        if (answer == Answer::Refused) {
            *problem = pair;
            return OptionsResult::Malformed;
        }
        if (answer == Answer::NotMine &&
            av_dict_set(InOut(options->ffmpegOptions), key.c_str(), value.c_str(), 0) < 0)
            return OptionsResult::NoMemory;
    }
    // The pointers are taken only after the last pair, since a repeated whitelist key reassigns
    // its string and could move the characters. Null tells FfmpegOpenOptions that the host chose
    // nothing.
    ReaderSettings& reader = options->reader;
    reader.protocolWhitelist =
        options->protocolWhitelist.empty() ? nullptr : options->protocolWhitelist.c_str();
    reader.formatWhitelist = options->formatWhitelist.empty() ? nullptr
                                                              : options->formatWhitelist.c_str();
    reader.ffmpegOptions = options->ffmpegOptions.get();
    return OptionsResult::Ok;
}

// The host's entries are copied first, so a whitelist set afterwards replaces an entry of the same
// name. A source that is not local and has no whitelist in its settings gets none added here.
int32_t FfmpegOpenOptions(bool local, const ReaderSettings& settings, DictionaryPtr* options) {
    if (settings.ffmpegOptions && av_dict_copy(InOut(*options), settings.ffmpegOptions, 0) < 0)
        return FB_READER_NO_MEMORY;
    const char* protocols = settings.protocolWhitelist;
    const char* formats = settings.formatWhitelist;
    if (local && !protocols) protocols = kLocalProtocols;
    if (local && !formats) formats = LocalFormats().c_str();
    if (protocols && av_dict_set(InOut(*options), "protocol_whitelist", protocols, 0) < 0)
        return FB_READER_NO_MEMORY;
    if (formats && av_dict_set(InOut(*options), "format_whitelist", formats, 0) < 0)
        return FB_READER_NO_MEMORY;
    return FB_READER_OK;
}

// Without a limit or without streams nothing is allocated, and Get() returns null with Failed()
// false. A failed allocation also leaves Get() null, so only Failed() tells the two apart.
ProbeOptions::ProbeOptions(unsigned streams, int64_t maxPixels) : count_(streams) {
    if (maxPixels <= 0 || streams == 0) return;
    // The entries must start as null: av_dict_set_int creates a dictionary where it finds null,
    // and the destructor can free entries that were never filled.
    options_.reset(static_cast<AVDictionary**>(av_calloc(streams, sizeof(AVDictionary*))));
    if (!options_) {
        failed_ = true;
        return;
    }
    for (unsigned i = 0; i < streams; ++i)
        if (av_dict_set_int(&options_.get()[i], "max_pixels", maxPixels, 0) < 0) failed_ = true;
}

// The array is tested as well as the count, because count_ can be nonzero when no limit was asked
// for or the allocation failed.
ProbeOptions::~ProbeOptions() {
    // FFmpeg takes the array as raw pointers and replaces entries in place,
    // so the entries are freed through the array, before it.
    for (unsigned i = 0; options_ && i < count_; ++i) av_dict_free(&options_.get()[i]);
}

}  // namespace framebridge
