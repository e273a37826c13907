/*
 * Creates and destroys decoders behind the host's opaque handle, which holds a BaseVideoDecoder
 * pointer from a successful install until DestroyDecoder.
 */
#include "decoder/decoder_factory.h"

#include <memory>
#include <new>

#include "decoder/video_decoder.h"

namespace framebridge {

int32_t InstallDecoder(void** handle, BaseVideoDecoder* decoder) {
    std::unique_ptr<BaseVideoDecoder> owned(decoder);
    // `owned` already holds the decoder, so this early return deletes it.
    if (!handle) return FB_DECODE_ERROR;
    *handle = nullptr;
    // A null decoder, which nothrow new gives on exhausted memory, also ends here.
    if (!owned || owned->PrepareConversion() != FB_DECODE_OK) return FB_DECODE_ERROR;
    *handle = owned.release();
    return FB_DECODE_OK;
}

int32_t InstallSoftwareDecoder(void** handle, AVCodecID codecId) {
    if (!handle) return FB_DECODE_ERROR;
    return InstallDecoder(handle, new (std::nothrow) VideoDecoder(codecId));
}

void DestroyDecoder(void** handle) {
    if (!handle) return;
    delete static_cast<BaseVideoDecoder*>(*handle);
    *handle = nullptr;
}

}  // namespace framebridge
