// The CUDA decoder functions of the C interface.
#include <new>

extern "C" {
#include <libavutil/hwcontext.h>
}

#include "api/api_support.h"
#include "decoder/codec_table.h"
#include "decoder/decoder_factory.h"
#include "decoder/gpu_video_decoder.h"
#include "log/log_router.h"
#include "framebridge.h"

extern "C" {

// With std::nothrow a failed allocation gives null, which InstallDecoder receives in place of a
// decoder. An exception from the constructor itself still ends in Guarded as FB_DECODE_ERROR.
FRAMEBRIDGE_API int32_t CreateGpuCuda(void** handle, int32_t codecCode, int32_t deviceIndex) {
    return framebridge::Api::Guarded(FB_DECODE_ERROR, [&] {
        if (!handle) return FB_DECODE_ERROR;
        return framebridge::InstallDecoder(
            handle, new (std::nothrow) framebridge::GpuVideoDecoder(
                        framebridge::CodecIdFromCode(codecCode), deviceIndex));
    });
}

// Finds the answer by really creating a CUDA device on the given index, so a call costs far more
// than a table lookup.
FRAMEBRIDGE_API int32_t IsGpuCudaSupported(int32_t codecCode, int32_t deviceIndex) {
    return framebridge::Api::Guarded(0, [&] {
        framebridge::Log::RouteFfmpeg();
        const AVCodec* decoder = avcodec_find_decoder(framebridge::CodecIdFromCode(codecCode));
        AVPixelFormat surfaceFormat = AV_PIX_FMT_NONE;
        // The codec is ruled out first, before the cost of a device. The surface format is filled
        // in only because the lookup asks for it.
        if (!decoder || !framebridge::FindCudaConfiguration(decoder, &surfaceFormat)) return 0;
        AVBufferRef* created = nullptr;
        const int creation = av_hwdevice_ctx_create(
            &created, AV_HWDEVICE_TYPE_CUDA, framebridge::DeviceName(deviceIndex).text, nullptr, 0);
        // Owns the new device reference, so the probe gives it back on return.
        const framebridge::BufferRefPtr device(created);
        return creation == 0 ? 1 : 0;
    });
}

}  // extern "C"
