// A decoder on arbitrary bytes: made for a codec code, opened with set-up
// bytes from the input, fed the rest as packets; every frame received is
// delivered with FillOutBuffer at a format and size chosen by the input into
// a buffer of exactly GetOutBufferSize bytes.
//
// Input: 11 control bytes, the set-up bytes, then packets.
//   byte 0      row of kDecoders
//   bytes 1..2  set-up byte count (at most 4095)
//   byte 3      row of kPixelCodes
//   bytes 4..5  output width  (value % 1100 - 50: <= 0 keeps the decoded width)
//   bytes 6..7  output height (likewise)
//   byte 8      row of kScalerFlags; bit 7 adds SWS_ACCURATE_RND
//   byte 9      packet after which the decoder is flushed or reopened (0: never)
//   byte 10     bit 0: reopen instead of flush; bit 1: look at the planes
//               through GetDecoderBackBufferUnsafe; bit 2: CUDA rows deliver
//               through FillTwoOutBufferGpu (second output YUV420P at half
//               the first's size); bits 3..4: the turn (0, 90, 180, 270
//               clockwise); bit 5: slice input (H.264 chunks); bit 6: a
//               crop of (byte 4 % 33, byte 6 % 33, 8 + byte 5 % 200,
//               8 + byte 7 % 200), which may not fit the picture
//   packets     each a 16-bit little-endian length and its bytes; a length
//               past the end takes what is left
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "decoder/base_video_decoder.h"
#include "framebridge.h"
#include "fuzz_common.h"

namespace {

struct DecoderRow {
    int32_t codecCode;
    bool cuda;  // CreateGpuCuda on device 0 instead of CreateEX
};

// Codes outside the table are part of the contract (the open fails).
constexpr DecoderRow kDecoders[] = {
    {FB_CODEC_H264, false},
    {FB_CODEC_HEVC, false},
    {FB_CODEC_MPEG4, false},
    {FB_CODEC_MJPEG, false},
    {FB_CODEC_MXPEG, false},
    {0, false},
    // On the CUDA driver stand-in (fuzz/run.sh puts it on the library path;
    // without a driver these rows exercise the failed open).
    {FB_CODEC_H264, true},
    {FB_CODEC_HEVC, true},
    {FB_CODEC_MPEG4, true},
    {FB_CODEC_MJPEG, true},
    {FB_CODEC_MXPEG, true},
};

constexpr int32_t kPixelCodes[] = {
    FB_PIXEL_CODE_YUV420P, FB_PIXEL_CODE_RGB24,    FB_PIXEL_CODE_BGR24,
    FB_PIXEL_CODE_YUV422P, FB_PIXEL_CODE_YUV444P,  FB_PIXEL_CODE_YUV411P,
    FB_PIXEL_CODE_GRAY8,   FB_PIXEL_CODE_ARGB,     FB_PIXEL_CODE_RGBA,
    FB_PIXEL_CODE_ABGR,    FB_PIXEL_CODE_BGRA,     1 /* outside: BGR24 */,
    FB_PIXEL_CODE_RGB48LE, FB_PIXEL_CODE_GRAY16LE, FB_PIXEL_CODE_YUV420P10LE,
    FB_PIXEL_CODE_P010LE,  FB_PIXEL_CODE_GBRPF32LE};

constexpr int32_t kScalerFlags[] = {0,         SWS_FAST_BILINEAR, SWS_BILINEAR, SWS_BICUBIC,
                                    SWS_X,     SWS_POINT,         SWS_AREA,     SWS_BICUBLIN,
                                    SWS_GAUSS, SWS_SINC,          SWS_LANCZOS,  SWS_SPLINE};

constexpr size_t kHeaderLength = 11;
constexpr int kMaxPackets = 512;
// Keeps a hostile header (a 16384 x 16384 picture) from exhausting memory
// in the codec; the same bound FFmpeg's own decoder fuzzer uses by default.
constexpr int64_t kMaxDecodedPixels = 4096 * 4096;
constexpr int32_t kMaxOutputBytes = 96 << 20;

template <typename T, size_t N>
constexpr size_t Rows(const T (&)[N]) {
    return N;
}

struct Session {
    void* handle = nullptr;
    bool lookAtPlanes = false;
    bool cuda = false;
    bool twoOutputs = false;
    bool cropped = false;  // a crop that may not fit: FillOutBuffer may refuse it
    ~Session() {
        FreeDecoder(&handle);
        if (handle) __builtin_trap();
    }

    // A CUDA decoder may pass FFmpeg's own codes through from its graph; it
    // never answers "empty handle" for a live decoder.
    static bool IsCudaDeliveryResult(int32_t result) {
        return result <= 0 && result != FB_OUTPUT_EMPTY_HANDLE;
    }

    void DeliverTwo() {
        const int32_t width = GetWidth(&handle), height = GetHeight(&handle);
        const int32_t format = GetOutPixelFormat(&handle);
        if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return;
        const int size1 =
            av_image_get_buffer_size(static_cast<AVPixelFormat>(format), width, height, 1);
        const int size2 =
            av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width / 2 + 1, height / 2 + 1, 1);
        if (size1 <= 0 || size2 <= 0) return;
        auto* first = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size1)));
        auto* second = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size2)));
        if (first && second) {
            const int32_t result = FillTwoOutBufferGpu(&handle, format, width, height, first,
                                                       AV_PIX_FMT_YUV420P, width / 2 + 1,
                                                       height / 2 + 1, second);
            if (!IsCudaDeliveryResult(result)) __builtin_trap();
        }
        std::free(first);
        std::free(second);
    }

    void Deliver() {
        if (cuda && twoOutputs) return DeliverTwo();
        if (lookAtPlanes) {
            uint8_t* planes[8];
            int32_t lineSizes[8];
            int32_t format = -1, width = -1, height = -1;
            if (GetDecoderBackBufferUnsafe(&handle, planes, lineSizes, &format, &width, &height) ==
                    0 &&
                planes[0]) {
                const AVPixFmtDescriptor* descriptor =
                    av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
                if (!descriptor || width <= 0 || height <= 0 || lineSizes[0] <= 0) __builtin_trap();
                // First and last row of the luma plane.
                volatile unsigned sink =
                    fuzz::Touch(planes[0], static_cast<size_t>(width) * descriptor->comp[0].step);
                sink =
                    sink + fuzz::Touch(planes[0] + static_cast<size_t>(lineSizes[0]) * (height - 1),
                                       static_cast<size_t>(width) * descriptor->comp[0].step);
                (void)sink;
            }
        }
        const int32_t size = GetOutBufferSize(&handle);
        if (size <= 0 || size > kMaxOutputBytes) {
            const int32_t result = FillOutBuffer(&handle, nullptr);
            if (result != FB_OUTPUT_BAD_BUFFER && result != FB_OUTPUT_NO_FRAME) __builtin_trap();
            return;
        }
        // Exactly the announced size, so a write past it is caught.
        auto* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
        if (!buffer) return;
        const int32_t result = FillOutBuffer(&handle, buffer);
        std::free(buffer);
        if (cropped && result == FB_OUTPUT_BAD_ARGUMENT) return;
        if (cuda ? !IsCudaDeliveryResult(result)
                 : result != FB_OUTPUT_OK && result != FB_OUTPUT_NO_FRAME)
            __builtin_trap();
    }

    int32_t ReceiveAll() {
        int32_t result;
        int frames = 0;
        while ((result = ReceiveFrame(&handle)) == FB_DECODE_OK && ++frames < 1000) Deliver();
        if (result > 0 || result < FB_DECODE_INVALID_DATA) __builtin_trap();
        return result;
    }

    void Send(const uint8_t* bytes, int32_t size) {
        int32_t sent = SendPacket(&handle, bytes, size);
        // AGAIN: the frames are received, then the same packet goes again.
        for (int retry = 0; sent == FB_DECODE_AGAIN && retry < 4; ++retry) {
            ReceiveAll();
            sent = SendPacket(&handle, bytes, size);
        }
        if (sent > 0 || sent < FB_DECODE_INVALID_DATA) __builtin_trap();
        ReceiveAll();
    }

    void BoundPictureSize() {
        auto* decoder = static_cast<framebridge::BaseVideoDecoder*>(handle);
        if (AVCodecContext* context = decoder->CodecContext())
            context->max_pixels = kMaxDecodedPixels;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SilenceFfmpeg();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Header header(data, size, kHeaderLength);
    const DecoderRow& row = kDecoders[header.Byte(0) % Rows(kDecoders)];
    const uint8_t* rest = header.Rest();
    size_t restSize = header.RestSize(size);
    size_t extradataSize = header.U16(1) % 4096;
    if (extradataSize > restSize) extradataSize = restSize;
    const uint8_t* extradata = rest;
    rest += extradataSize;
    restSize -= extradataSize;

    Session session;
    session.lookAtPlanes = (header.Byte(10) & 2) != 0;
    session.cuda = row.cuda;
    session.twoOutputs = (header.Byte(10) & 4) != 0;
    const int32_t created = row.cuda ? CreateGpuCuda(&session.handle, row.codecCode, 0)
                                     : CreateEX(&session.handle, row.codecCode);
    if (created != 0) return 0;
    if (header.Byte(10) & 32) {
        // Slices are an H.264 mode; other codecs refuse it.
        const int32_t mode = SetDecoderInputMode(&session.handle, FB_DECODER_INPUT_SLICES);
        if (mode != (row.codecCode == FB_CODEC_H264 ? FB_DECODE_OK : FB_DECODE_INVALID))
            __builtin_trap();
    }
    if (SetExtradataBuffer(&session.handle, extradataSize ? extradata : nullptr,
                           static_cast<int32_t>(extradataSize)) != 0) {
        // Never opened: the decoding calls say so.
        if (SendPacket(&session.handle, data, 1) != FB_DECODE_INVALID) __builtin_trap();
        return 0;
    }
    session.BoundPictureSize();

    const int32_t flags = kScalerFlags[(header.Byte(8) & 0x7F) % Rows(kScalerFlags)] |
                          ((header.Byte(8) & 0x80) ? SWS_ACCURATE_RND : 0);
    const int32_t width = static_cast<int32_t>(header.U16(4) % 1100) - 50;
    const int32_t height = static_cast<int32_t>(header.U16(6) % 1100) - 50;
    if (SetOutFrameFormat(&session.handle, flags, kPixelCodes[header.Byte(3) % Rows(kPixelCodes)],
                          width, height) != 0)
        __builtin_trap();
    if (SetOutRotation(&session.handle, 90 * ((header.Byte(10) >> 3) & 3)) != FB_OUTPUT_OK)
        __builtin_trap();
    if (header.Byte(10) & 64) {
        session.cropped = true;
        const int32_t cropped = SetOutCrop(&session.handle, header.Byte(4) % 33,
                                           header.Byte(6) % 33, 8 + header.Byte(5) % 200,
                                           8 + header.Byte(7) % 200);
        // A CUDA decoder refuses a crop.
        if (cropped != FB_OUTPUT_OK && !row.cuda) __builtin_trap();
    }

    const int restartAfter = header.Byte(9);
    for (int packet = 1; packet <= kMaxPackets && restSize > 0; ++packet) {
        size_t length = 0;
        if (restSize >= 2) {
            length = static_cast<size_t>(rest[0] | (rest[1] << 8));
            rest += 2;
            restSize -= 2;
        } else {
            length = restSize;
        }
        if (length > restSize) length = restSize;
        if (length > 0) session.Send(rest, static_cast<int32_t>(length));
        rest += length;
        restSize -= length;

        if (packet == restartAfter) {
            if (header.Byte(10) & 1) {
                // A failed reopen keeps the decoder as it was.
                SetExtradataBuffer(&session.handle, extradataSize ? extradata : nullptr,
                                   static_cast<int32_t>(extradataSize));
                session.BoundPictureSize();
            } else if (FlushDecoder(&session.handle) != FB_DECODE_OK) {
                __builtin_trap();
            }
        }
    }
    if (SendEndOfStream(&session.handle) == FB_DECODE_OK) session.ReceiveAll();
    return 0;
}
