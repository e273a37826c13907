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

// One {code, text} table per family, searched by DescribeResult.
struct CodeText {
    int32_t code;
    const char* text;
};

constexpr CodeText kDecodingTexts[] = {
    {FB_DECODE_OK, "success"},
    {FB_DECODE_ERROR,
     "decoding failed: empty handle, bad arguments, the packet copy could not be "
     "made, or FFmpeg failed"},
    {FB_DECODE_END_OF_STREAM,
     "end of stream: the decoder is drained (no more frames) or draining (no more "
     "input)"},
    {FB_DECODE_INVALID,
     "invalid argument (such as an empty packet), or the decoder was never opened"},
    {FB_DECODE_AGAIN,
     "try again: receive frames before sending this packet again, or send more "
     "packets before receiving"},
    {FB_DECODE_INVALID_DATA,
     "invalid data in the packet, or a CUDA decoder that has stopped for good"},
};

constexpr CodeText kOutputTexts[] = {
    {FB_OUTPUT_OK, "success"},
    {FB_OUTPUT_NO_FRAME,
     "no frame to deliver (none received yet, or the frame is empty), or the "
     "conversion failed"},
    {FB_OUTPUT_NOT_CUDA_FRAME, "the frame is not a CUDA frame, or it has already been delivered"},
    {FB_OUTPUT_EMPTY_HANDLE, "empty handle: no decoder in the handle"},
    {FB_OUTPUT_BAD_BUFFER,
     "the output image cannot be laid out in the buffer (NULL buffer, bad format "
     "or size)"},
    {FB_OUTPUT_BAD_SECOND_BUFFER,
     "the second output image cannot be laid out in its buffer (NULL buffer, bad "
     "format or size)"},
    {FB_OUTPUT_BAD_ARGUMENT, "bad argument: a thread count outside 0 ... 64"},
};

constexpr CodeText kColorConverterTexts[] = {
    {FB_CONVERT_OK, "success"},
    {FB_CONVERT_FAILED,
     "conversion failed: no scaler for these settings, a NULL image or buffer, or "
     "libswscale failed"},
    {FB_CONVERT_EMPTY_HANDLE, "empty handle: no colour converter in the handle"},
    {FB_CONVERT_BAD_ARGUMENT, "bad argument: a thread count outside 0 ... 64"},
};

constexpr CodeText kReaderTexts[] = {
    {FB_READER_OK, "success"},
    {FB_READER_OUT_OF_RANGE,
     "seek position outside 0 ... the duration (or not a number), or a NULL or "
     "too small struct (structSize)"},
    {FB_READER_SEEK_FAILED,
     "seek failed: no keyframe at or before the position, a seek failed, or the "
     "search gave up"},
    {FB_READER_READ_FAILED, "read failed: end of stream, a read error, or the deadline passed"},
    {FB_READER_NO_MEMORY, "out of memory"},
    {FB_READER_NULL_HANDLE, "NULL reader handle"},
    {FB_READER_CANNOT_OPEN,
     "cannot open as a video container: missing or unreadable source, not a "
     "media container, no video stream, bad argument, or the deadline passed"},
    {FB_READER_READ_ERROR, "read error: the source failed (a broken connection or an I/O error)"},
    {FB_READER_DEADLINE,
     "deadline: the call took the reader's whole timeout, or the reader was "
     "interrupted (avpInterrupt)"},
    {FB_READER_NOT_FOUND, "not found: no such file, or the server answered 404"},
    {FB_READER_UNREACHABLE,
     "unreachable: the connection was refused, or the host is unknown or cannot "
     "be reached"},
    {FB_READER_UNAUTHORIZED,
     "unauthorized: the server answered 401 or 403, or the file may not be read"},
    {FB_READER_NOT_MEDIA, "not a media container FFmpeg knows"},
    {FB_READER_NO_VIDEO,
     "no usable video stream: none, or none whose codec parameters probing could "
     "establish"},
    {FB_READER_UNKNOWN_OPTION,
     "unknown option: neither the library nor FFmpeg takes it (the diagnostic "
     "line names it)"},
    {FB_READER_NOT_A_FILE, "not a file: the path names a directory or another non-file"},
    {FB_READER_PACKET_TOO_LARGE, "packet too large: a packet is above max_packet_bytes"},
    {FB_READER_NO_VIDEO_DATA,
     "no video data: the source was set up but sent no video before the deadline"},
};

constexpr CodeText kVideoTexts[] = {
    {FB_VIDEO_OK, "success"},
    {FB_VIDEO_BAD_ARGUMENT,
     "bad argument: a NULL pointer, a too small struct (structSize), an invalid "
     "value, or malformed options"},
    {FB_VIDEO_OUT_OF_RANGE,
     "out of range: the index or time lies outside the video, the end was "
     "reached, or the source cannot be positioned"},
    {FB_VIDEO_BUFFER_TOO_SMALL,
     "buffer too small: the size or frame stride is below fbVideoBufferSize"},
    {FB_VIDEO_NO_MEMORY, "out of memory"},
    {FB_VIDEO_NULL_HANDLE, "NULL video handle"},
    {FB_VIDEO_CANNOT_OPEN,
     "cannot open the video: missing or unreadable source, no video stream, no "
     "decoder or device for it, or no frame in it"},
    {FB_VIDEO_READ_ERROR, "read error: the source failed (a broken connection or an I/O error)"},
    {FB_VIDEO_DEADLINE,
     "deadline: the call took the video's whole timeout, or the video was "
     "interrupted (fbVideoInterrupt)"},
    {FB_VIDEO_DECODE_FAILED, "the frame could not be decoded or converted"},
    {FB_VIDEO_UNKNOWN_OPTION,
     "unknown option: neither the library nor FFmpeg takes it (the diagnostic "
     "line names it)"},
    {FB_VIDEO_NOT_FOUND, "not found: no such file, or the server answered 404"},
    {FB_VIDEO_UNREACHABLE,
     "unreachable: the connection was refused, or the host is unknown or cannot "
     "be reached"},
    {FB_VIDEO_UNAUTHORIZED,
     "unauthorized: the server answered 401 or 403, or the file may not be read"},
    {FB_VIDEO_NOT_MEDIA, "not a media container FFmpeg knows"},
    {FB_VIDEO_NO_VIDEO,
     "no usable video stream: none, or none whose codec parameters probing could "
     "establish"},
    {FB_VIDEO_NOT_A_FILE, "not a file: the path names a directory or another non-file"},
    {FB_VIDEO_NO_DEVICE,
     "device unavailable: the device asked for (cuda:N) has no driver or no such GPU"},
    {FB_VIDEO_NO_TIMES,
     "time access not supported for this stream: its frames carry no presentation times"},
    {FB_VIDEO_NOT_SEEKABLE, "the source cannot seek: the frame lies behind what it has delivered"},
    {FB_VIDEO_DAMAGED_FRAME, "damaged frame: the picture at this index does not decode"},
    {FB_VIDEO_PACKET_TOO_LARGE, "packet too large: a packet is above max_packet_bytes"},
    {FB_VIDEO_INDEX_TOO_LARGE,
     "index too large: the exact index would need more than max_index_bytes"},
    {FB_VIDEO_NO_VIDEO_DATA,
     "no video data: the source was set up but sent no video before the deadline"},
};

struct FamilyTexts {
    int32_t family;
    const CodeText* first;
    const CodeText* last;
};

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
};

const FamilyTexts* FamilyTextsOf(int32_t family) {
    for (const FamilyTexts& texts : kFamilies)
        if (texts.family == family) return &texts;
    return nullptr;
}

const char* TextOf(const FamilyTexts& texts, int32_t code) {
    for (const CodeText* entry = texts.first; entry != texts.last; ++entry)
        if (entry->code == code) return entry->text;
    return nullptr;
}

// "FFmpeg error <code> (<name>: <meaning>)", composed at compile time.
struct FfmpegText {
    char text[112]{};
    constexpr FfmpegText(int code, const char* detail) {
        std::size_t n = 0;
        for (const char* p = "FFmpeg error "; *p; ++p) text[n++] = *p;
        if (code < 0) text[n++] = '-';
        // Widened so that INT32_MIN keeps its digits.
        long long magnitude = code < 0 ? -static_cast<long long>(code) : code;
        char digits[20]{};
        std::size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude > 0);
        while (count > 0) text[n++] = digits[--count];
        text[n++] = ' ';
        text[n++] = '(';
        for (const char* p = detail; *p && n + 2 < sizeof text; ++p) text[n++] = *p;
        text[n++] = ')';
    }
};

struct FfmpegEntry {
    int code;
    FfmpegText text;
};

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

const char* FfmpegErrorText(int32_t code) {
    for (const FfmpegEntry& entry : kFfmpegErrors)
        if (entry.code == code) return entry.text.text;
    return "FFmpeg error (a negative FFmpeg code without a text here; av_strerror names it)";
}

}  // namespace

extern "C" FRAMEBRIDGE_API const char* DescribeResult(int32_t family, int32_t code) {
    const FamilyTexts* texts = FamilyTextsOf(family);
    if (!texts) return "unknown result family";
    if (const char* text = TextOf(*texts, code)) return text;
    // The library's own codes lie in -23 ... 0; anything below -6 that a
    // family does not name passes through from FFmpeg (CUDA device creation,
    // filter graphs).
    if (code < FB_READER_CANNOT_OPEN) return FfmpegErrorText(code);
    return "not a result code of this family";
}
