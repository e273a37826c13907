// DescribeResult: the meaning of a result code, as a static English text.
//
// Every text lives in read-only storage built at compile time, so the
// function allocates nothing, keeps no state and may run on any thread.
// FFmpeg's errno-based codes differ between C runtimes (ETIMEDOUT is 110 on
// Linux, 138 with MinGW), so their texts are composed at compile time from
// the AVERROR values of the runtime the library is built for.
#include "framebridge.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace {

// One {code, text} table per family, made from the header's result lists so
// that a code and its text are written once.
struct CodeText {
    // Means something only together with a family: the tables give the same small negative numbers
    // different texts.
    int32_t code;
    // Points to a string literal, which lives as long as the program. DescribeResult hands this
    // pointer to the host, who must not free it.
    const char* text;
};

#define FB_CODE_TEXT(name, text) CodeText{name, text},
constexpr CodeText kDecodingTexts[] = {FB_DECODE_RESULTS(FB_CODE_TEXT)};
constexpr CodeText kPlanesTexts[] = {FB_PLANES_RESULTS(FB_CODE_TEXT)};
constexpr CodeText kOutputTexts[] = {FB_OUTPUT_RESULTS(FB_CODE_TEXT)};
constexpr CodeText kColorConverterTexts[] = {FB_CONVERT_RESULTS(FB_CODE_TEXT)};
constexpr CodeText kReaderTexts[] = {FB_READER_RESULTS(FB_CODE_TEXT)};
constexpr CodeText kVideoTexts[] = {FB_VIDEO_RESULTS(FB_CODE_TEXT)};
#undef FB_CODE_TEXT

// Within a family a number has one name, so one text.
template <std::size_t N>
constexpr bool EachCodeOnce(const CodeText (&texts)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (texts[i].code == texts[j].code) return false;
    return true;
}
static_assert(EachCodeOnce(kDecodingTexts) && EachCodeOnce(kPlanesTexts) &&
                  EachCodeOnce(kOutputTexts) && EachCodeOnce(kColorConverterTexts) &&
                  EachCodeOnce(kReaderTexts) && EachCodeOnce(kVideoTexts),
              "a number with two names in one family");

// The reader's additions and the video family share their numbers.
#define FB_SAME_CODE(condition) \
    static_assert(FB_READER_##condition == FB_VIDEO_##condition, \
                  "FB_READER_" #condition " and FB_VIDEO_" #condition " differ");
FB_SAME_CODE(OK)
FB_SAME_CODE(OUT_OF_RANGE)
FB_SAME_CODE(NO_MEMORY)
FB_SAME_CODE(NULL_HANDLE)
FB_SAME_CODE(CANNOT_OPEN)
FB_SAME_CODE(READ_ERROR)
FB_SAME_CODE(DEADLINE)
FB_SAME_CODE(NOT_FOUND)
FB_SAME_CODE(UNREACHABLE)
FB_SAME_CODE(UNAUTHORIZED)
FB_SAME_CODE(NOT_MEDIA)
FB_SAME_CODE(NO_VIDEO)
FB_SAME_CODE(UNKNOWN_OPTION)
FB_SAME_CODE(NOT_A_FILE)
FB_SAME_CODE(PACKET_TOO_LARGE)
FB_SAME_CODE(NO_VIDEO_DATA)
FB_SAME_CODE(BAD_ARGUMENT)
#undef FB_SAME_CODE

struct FamilyTexts {
    int32_t family;
    const CodeText* first;
    // One past the final entry: the search stops here and must not read it.
    const CodeText* last;
};

// Taking the array by reference lets the compiler deduce N, so a new row is found without a count
// to update. For kColorConverterTexts N is 4 and the end pointer is texts + 4. Passed as a plain
// pointer, the table would lose its length.
template <std::size_t N>
constexpr FamilyTexts Family(int32_t family, const CodeText (&texts)[N]) {
    return {family, texts, texts + N};
}

constexpr FamilyTexts kFamilies[] = {
    Family(FB_FAMILY_DECODING, kDecodingTexts),
    Family(FB_FAMILY_OUTPUT, kOutputTexts),
    Family(FB_FAMILY_COLOR_CONVERTER, kColorConverterTexts),
    Family(FB_FAMILY_READER, kReaderTexts),
    Family(FB_FAMILY_VIDEO, kVideoTexts),
    Family(FB_FAMILY_PLANES, kPlanesTexts),
};

// The result points into the constant list above, so it stays valid for the whole run; null means
// that no row has this family.
const FamilyTexts* FamilyTextsOf(int32_t family) {
    for (const FamilyTexts& texts : kFamilies)
        if (texts.family == family) return &texts;
    return nullptr;
}

// Scans in order and returns the first match, so a second row with the same code would never be
// seen. Null means the family has no words of its own for the code, which sends DescribeResult on
// to FFmpeg's codes.
const char* TextOf(const FamilyTexts& texts, int32_t code) {
    for (const CodeText* entry = texts.first; entry != texts.last; ++entry)
        if (entry->code == code) return entry->text;
    return nullptr;
}

// "FFmpeg error <code> (<name>: <meaning>)", composed at compile time.
struct FfmpegText {
    // The zero fill matters: the constructor writes no terminator, and the untouched bytes after
    // the text serve as one.
    char text[112]{};
    // Appends piece by piece at index n. Code -12 with the detail "AVERROR(ENOMEM): out of memory"
    // becomes "FFmpeg error -12 (AVERROR(ENOMEM): out of memory)". It uses plain loops because it
    // has to run in the compiler.
    constexpr FfmpegText(int code, const char* detail) {
        std::size_t n = 0;
        for (const char* p = "FFmpeg error "; *p; ++p) text[n++] = *p;
        if (code < 0) text[n++] = '-';
        // Widened so that INT32_MIN keeps its digits.
        long long magnitude = code < 0 ? -static_cast<long long>(code) : code;
        // Ample room: the largest magnitude of a 32-bit code, 2147483648, has 10 digits.
        char digits[20]{};
        std::size_t count = 0;
        // Digits come out lowest first: 12 stores '2', then '1', and the loop after this one
        // copies them back to front. Testing at the end gives code 0 its single digit.
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude > 0);
        while (count > 0) text[n++] = digits[--count];
        text[n++] = ' ';
        text[n++] = '(';
        // Keeps two bytes free, for the closing bracket and the terminator. The last detail
        // character can land at index 109, the bracket then at 110, and 111 stays zero. A longer
        // detail is cut. The part before it takes at most 26 characters, so 84 always fit.
        for (const char* p = detail; *p && n + 2 < sizeof text; ++p) text[n++] = *p;
        text[n++] = ')';
    }
};

struct FfmpegEntry {
    int code;
    // Held by value, so the table itself is the storage that FfmpegErrorText returns pointers
    // into.
    FfmpegText text;
};

// #value spells the argument as it is written, before expansion, so the text shows AVERROR(EAGAIN)
// while the code holds the number of this platform. The name and its number cannot drift apart.
// The detail must be a string literal, because it is joined to its neighbours by placing them side
// by side.
#define FB_FFMPEG_ENTRY(value, detail) \
    FfmpegEntry { value, FfmpegText(value, #value ": " detail) }

// Codes -1 ... -6 are left out: in every family they carry the library's
// own meanings (AVERROR(EPERM) ... AVERROR(ENXIO) never reach the host).
constexpr FfmpegEntry kFfmpegErrors[] = {
    FB_FFMPEG_ENTRY(AVERROR(EAGAIN), "resource temporarily unavailable"),
    FB_FFMPEG_ENTRY(AVERROR(ENOMEM), "out of memory"),
    FB_FFMPEG_ENTRY(AVERROR(EACCES), "permission denied"),
    FB_FFMPEG_ENTRY(AVERROR(EBUSY), "device or resource busy"),
    FB_FFMPEG_ENTRY(AVERROR(ENODEV), "no such device"),
    FB_FFMPEG_ENTRY(AVERROR(EINVAL), "invalid argument"),
    FB_FFMPEG_ENTRY(AVERROR(ENOSPC), "no space left on device"),
    FB_FFMPEG_ENTRY(AVERROR(EPIPE), "broken pipe"),
    FB_FFMPEG_ENTRY(AVERROR(ERANGE), "result out of range"),
    FB_FFMPEG_ENTRY(AVERROR(ENOSYS), "function not implemented"),
    FB_FFMPEG_ENTRY(AVERROR(ETIMEDOUT), "timed out"),
    FB_FFMPEG_ENTRY(AVERROR_BSF_NOT_FOUND, "bitstream filter not found"),
    FB_FFMPEG_ENTRY(AVERROR_BUG, "internal bug in FFmpeg"),
    FB_FFMPEG_ENTRY(AVERROR_BUG2, "internal bug in FFmpeg"),
    FB_FFMPEG_ENTRY(AVERROR_BUFFER_TOO_SMALL, "buffer too small"),
    FB_FFMPEG_ENTRY(AVERROR_DECODER_NOT_FOUND, "decoder not found"),
    FB_FFMPEG_ENTRY(AVERROR_DEMUXER_NOT_FOUND, "demuxer not found"),
    FB_FFMPEG_ENTRY(AVERROR_ENCODER_NOT_FOUND, "encoder not found"),
    FB_FFMPEG_ENTRY(AVERROR_EOF, "end of file"),
    FB_FFMPEG_ENTRY(AVERROR_EXIT, "immediate exit requested"),
    FB_FFMPEG_ENTRY(AVERROR_EXTERNAL, "error in an external library"),
    FB_FFMPEG_ENTRY(AVERROR_FILTER_NOT_FOUND, "filter not found"),
    FB_FFMPEG_ENTRY(AVERROR_INVALIDDATA, "invalid data found when processing input"),
    FB_FFMPEG_ENTRY(AVERROR_MUXER_NOT_FOUND, "muxer not found"),
    FB_FFMPEG_ENTRY(AVERROR_OPTION_NOT_FOUND, "option not found"),
    FB_FFMPEG_ENTRY(AVERROR_PATCHWELCOME, "not yet implemented in FFmpeg"),
    FB_FFMPEG_ENTRY(AVERROR_PROTOCOL_NOT_FOUND, "protocol not found"),
    FB_FFMPEG_ENTRY(AVERROR_STREAM_NOT_FOUND, "stream not found"),
    FB_FFMPEG_ENTRY(AVERROR_UNKNOWN, "unknown error"),
    FB_FFMPEG_ENTRY(AVERROR_EXPERIMENTAL, "experimental feature"),
    FB_FFMPEG_ENTRY(AVERROR_INPUT_CHANGED, "input changed between calls"),
    FB_FFMPEG_ENTRY(AVERROR_OUTPUT_CHANGED, "output changed between calls"),
    FB_FFMPEG_ENTRY(AVERROR_HTTP_BAD_REQUEST, "HTTP 400 bad request"),
    FB_FFMPEG_ENTRY(AVERROR_HTTP_UNAUTHORIZED, "HTTP 401 unauthorized"),
    FB_FFMPEG_ENTRY(AVERROR_HTTP_FORBIDDEN, "HTTP 403 forbidden"),
    FB_FFMPEG_ENTRY(AVERROR_HTTP_NOT_FOUND, "HTTP 404 not found"),
    FB_FFMPEG_ENTRY(AVERROR_HTTP_OTHER_4XX, "HTTP 4xx client error"),
    FB_FFMPEG_ENTRY(AVERROR_HTTP_SERVER_ERROR, "HTTP 5xx server error"),
};

#undef FB_FFMPEG_ENTRY

// Called only after the family's own table has failed to name the code. The pointer returned
// belongs to static storage, like those from TextOf.
const char* FfmpegErrorText(int32_t code) {
    for (const FfmpegEntry& entry : kFfmpegErrors)
        if (entry.code == code) return entry.text.text;
    // The text cannot include the number: that would need a string composed at run time, and the
    // host receives static ones only.
    return "FFmpeg error (a negative FFmpeg code without a text here; av_strerror names it)";
}

}  // namespace

// The family's table is asked before FFmpeg's, so the library's meaning wins where both use a
// number. Code -12, for example, reads as FFmpeg's "out of memory" only in a family whose table
// does not name it. Each path returns a text, so the host never gets null.
extern "C" FRAMEBRIDGE_API const char* DescribeResult(int32_t family, int32_t code) {
    const FamilyTexts* texts = FamilyTextsOf(family);
    if (!texts) return "unknown result family";
    if (const char* text = TextOf(*texts, code)) return text;
    // Anything below -6 that a family does not name passes through from
    // FFmpeg (CUDA device creation, filter graphs).
    if (code < FB_READER_CANNOT_OPEN) return FfmpegErrorText(code);
    // Reached by positive codes, such as 7, and by small negative ones the family does not name.
    // They are not passed to FfmpegErrorText, which would present them as FFmpeg errors.
    return "not a result code of this family";
}
