// The decoder family of the C interface: each function finds the decoder
// behind the host's handle and forwards to it.

#include "api/api_support.h"
#include "decoder/codec_table.h"
#include "decoder/decoder_factory.h"
#include "framebridge.h"

// SendPacketWithTime hands pts and dts to the decoder untranslated, which is right only while both
// constants are the same number.
static_assert(FB_NO_TIME == AV_NOPTS_VALUE, "the header's unknown time is FFmpeg's");

using framebridge::Api::DecoderOf;
using framebridge::Api::Guarded;

extern "C" {

// Installs a software decoder with no codec named; CreateEX is the same path with the host's code
// translated first.
FRAMEBRIDGE_API int32_t Create(void** handle) {
    return Guarded(FB_DECODE_ERROR,
                   [&] { return framebridge::InstallSoftwareDecoder(handle, AV_CODEC_ID_NONE); });
}

FRAMEBRIDGE_API int32_t CreateEX(void** handle, int32_t codecCode) {
    return Guarded(FB_DECODE_ERROR, [&] {
        return framebridge::InstallSoftwareDecoder(handle, framebridge::CodecIdFromCode(codecCode));
    });
}

// Takes no handle and changes nothing; a host that calls it simply gets success.
FRAMEBRIDGE_API int32_t Init(void) { return FB_DECODE_OK; }
// Success here means the call was accepted, not that acceleration is on: IsDxvaAccelEnabled still
// answers 0.
FRAMEBRIDGE_API int32_t EnableDxvaAccel(void) { return FB_DECODE_OK; }
// A yes-or-no answer: there is no DXVA path.
FRAMEBRIDGE_API int32_t IsDxvaAccelEnabled(void) { return 0; }

// An empty handle and an exception both give FB_DECODE_ERROR, so the host cannot tell them apart
// by the code; the other forwarding calls of the decoding family share this, FreeDecoder excepted.
FRAMEBRIDGE_API int32_t SetInputBuffer(void** handle, const uint8_t* bytes, int32_t size) {
    return Guarded(FB_DECODE_ERROR, [&] {
        auto* decoder = DecoderOf(handle);
        return decoder ? decoder->CopyPacketData(bytes, size) : FB_DECODE_ERROR;
    });
}

// Despite the name this is no plain setter: the bytes go straight to the decoder's Open.
FRAMEBRIDGE_API int32_t SetExtradataBuffer(void** handle, const uint8_t* bytes, int32_t size) {
    return Guarded(FB_DECODE_ERROR, [&] {
        auto* decoder = DecoderOf(handle);
        return decoder ? decoder->Open(bytes, size) : FB_DECODE_ERROR;
    });
}

// The untimed form of SendPacketWithTime: both end in Send, this one with default PacketTimes.
FRAMEBRIDGE_API int32_t SendPacket(void** handle, const uint8_t* bytes, int32_t size) {
    return Guarded(FB_DECODE_ERROR, [&] {
        auto* decoder = DecoderOf(handle);
        return decoder ? decoder->Send(bytes, size, framebridge::PacketTimes{}) : FB_DECODE_ERROR;
    });
}

// Only the duration is translated. With pts 9000, dts FB_NO_TIME and duration FB_NO_TIME, Send
// gets 9000, AV_NOPTS_VALUE and 0; a duration of 3000 stays 3000.
FRAMEBRIDGE_API int32_t SendPacketWithTime(void** handle, const uint8_t* bytes, int32_t size,
                                           int64_t pts, int64_t dts, int64_t duration,
                                           int32_t flags) {
    return Guarded(FB_DECODE_ERROR, [&] {
        auto* decoder = DecoderOf(handle);
        // FB_NO_TIME is FFmpeg's AV_NOPTS_VALUE; an unknown duration is 0 there.
        const framebridge::PacketTimes times{pts, dts, duration == FB_NO_TIME ? 0 : duration,
                                             flags};
        return decoder ? decoder->Send(bytes, size, times) : FB_DECODE_ERROR;
    });
}

// Takes no output argument: the frame stays with the decoder, and the host reaches it through the
// getters, GetDecoderBackBufferUnsafe or the output family.
FRAMEBRIDGE_API int32_t ReceiveFrame(void** handle) {
    return Guarded(FB_DECODE_ERROR, [&] {
        auto* decoder = DecoderOf(handle);
        return decoder ? decoder->Receive() : FB_DECODE_ERROR;
    });
}

FRAMEBRIDGE_API int32_t SendEndOfStream(void** handle) {
    return Guarded(FB_DECODE_ERROR, [&] {
        auto* decoder = DecoderOf(handle);
        return decoder ? decoder->SendEndOfStream() : FB_DECODE_ERROR;
    });
}

FRAMEBRIDGE_API int32_t FlushDecoder(void** handle) {
    return Guarded(FB_DECODE_ERROR, [&] {
        auto* decoder = DecoderOf(handle);
        return decoder ? decoder->Flush() : FB_DECODE_ERROR;
    });
}

// Accepts 0 to 64, so -1 and 65 are refused. A CUDA decoder refuses any count, 0 included. A
// refusal leaves the decoder's setting untouched.
FRAMEBRIDGE_API int32_t SetDecoderThreadCount(void** handle, int32_t count) {
    auto* decoder = DecoderOf(handle);
    if (!decoder) return FB_DECODE_ERROR;
    if (count < 0 || count > 64 || decoder->IsCuda()) return FB_DECODE_INVALID;
    decoder->SetThreadCount(count);
    return FB_DECODE_OK;
}

FRAMEBRIDGE_API int32_t SetDecoderInputMode(void** handle, int32_t mode) {
    auto* decoder = DecoderOf(handle);
    if (!decoder) return FB_DECODE_ERROR;
    if (mode != FB_DECODER_INPUT_PICTURES && mode != FB_DECODER_INPUT_SLICES)
        return FB_DECODE_INVALID;
    // Slice input is for H.264 alone, judged by the codec the decoder has at this moment; picture
    // input is accepted for any codec.
    if (mode == FB_DECODER_INPUT_SLICES && decoder->codecId != AV_CODEC_ID_H264)
        return FB_DECODE_INVALID;
    decoder->SetSliceInput(mode == FB_DECODER_INPUT_SLICES);
    return FB_DECODE_OK;
}

FRAMEBRIDGE_API int32_t SetDecoderLimits(void** handle, int64_t maxPixels, int32_t maxPacketBytes) {
    return Guarded(FB_DECODE_ERROR, [&] {
        auto* decoder = DecoderOf(handle);
        if (!decoder) return FB_DECODE_ERROR;
        // Negative limits stop here; 0 is let through, and SetLimits decides what it means and
        // whether the call is accepted.
        if (maxPixels < 0 || maxPacketBytes < 0) return FB_DECODE_INVALID;
        return decoder->SetLimits(maxPixels, maxPacketBytes);
    });
}

// The fallback is FB_DECODE_OK as well, so the host gets the same answer for an empty handle, a
// released decoder or an exception on the way.
FRAMEBRIDGE_API int32_t FreeDecoder(void** handle) {
    return Guarded(FB_DECODE_OK, [&] {
        framebridge::DestroyDecoder(handle);
        return FB_DECODE_OK;
    });
}

// HasPicture is asked before Picture is read. Without a decoder or a picture the answer is -1, so
// a host must test for it before using the width in a size.
FRAMEBRIDGE_API int32_t GetOriginalWidth(void** handle) {
    auto* decoder = DecoderOf(handle);
    return decoder && decoder->HasPicture() ? decoder->Picture().width : framebridge::Api::kNoValue;
}

FRAMEBRIDGE_API int32_t GetOriginalHeight(void** handle) {
    auto* decoder = DecoderOf(handle);
    return decoder && decoder->HasPicture() ? decoder->Picture().height
                                            : framebridge::Api::kNoValue;
}

// The order of the checks decides the answer: a struct that is too small gives FB_DECODE_INVALID
// even before any frame has arrived. FB_DECODE_ERROR stands for both an empty handle and no frame
// information yet. The struct is written only on FB_DECODE_OK.
FRAMEBRIDGE_API int32_t GetFrameInfo(void** handle, FbFrameInfo* info) {
    auto* decoder = DecoderOf(handle);
    if (!decoder) return FB_DECODE_ERROR;
    if (!framebridge::Api::AcceptsVersioned(info)) return FB_DECODE_INVALID;
    if (!decoder->HasLastFrameInfo()) return FB_DECODE_ERROR;
    framebridge::Api::WriteVersioned(info, decoder->LastFrameInfo());
    return FB_DECODE_OK;
}

// Answers from the planes family, not the decoding one, so DescribeResult needs FB_FAMILY_PLANES
// for these codes. With an empty handle the host's arrays and values are left untouched.
FRAMEBRIDGE_API int32_t GetDecoderBackBufferUnsafe(void** handle, uint8_t* planes[8],
                                                   int32_t lineSizes[8], int32_t* pixelFormat,
                                                   int32_t* width, int32_t* height) {
    return Guarded(FB_PLANES_NO_FRAME, [&] {
        auto* decoder = DecoderOf(handle);
        return decoder ? decoder->ExposeFramePlanes(planes, lineSizes, pixelFormat, width, height)
                       : FB_PLANES_NO_FRAME;
    });
}

}  // extern "C"
