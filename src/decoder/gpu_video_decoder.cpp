/*
 * Runs FFmpeg decoding on a CUDA device and describes the resulting GPU pictures to the
 * converters. Open finds the codec's CUDA surface format, publishes it process-wide, and gives a
 * new context a device reference, a get_format callback and a pointer back to the decoder. When
 * FFmpeg negotiates a format, the callback records on the decoder whether CUDA was chosen, and
 * ApplyLatch later uses that record to decide whether a failed send is final.
 */
#include "decoder/gpu_video_decoder.h"

#include <cstdio>
#include <new>
#include <utility>

extern "C" {
#include <libavutil/hwcontext.h>
}

#include "convert/conversion_state.h"
#include "convert/dual_filter_video_converter.h"
#include "convert/frame_output.h"
#include "decoder/mpeg4_picture_size.h"
#include "platform/platform.h"

namespace framebridge {

namespace {
// Shared by every CUDA decoder of the process; read and written whole.
std::atomic<int32_t> hardwareSurfaceFormat{AV_PIX_FMT_NONE};

}  // namespace

// The longest index, -2147483648, takes 11 characters and a terminator, so it fits in the 16
// bytes.
DeviceName::DeviceName(int32_t index) { std::snprintf(text, sizeof text, "%d", index); }

int32_t HardwareSurfaceFormat() { return hardwareSurfaceFormat.load(); }

// Walks the codec's hardware configurations by index until FFmpeg returns null; on false,
// *surfaceFormat is left untouched. A CUDA entry counts only if it accepts a device through
// hw_device_ctx, which is how Open supplies it.
bool FindCudaConfiguration(const AVCodec* decoder, AVPixelFormat* surfaceFormat) {
    for (int index = 0;; ++index) {
        const AVCodecHWConfig* config = avcodec_get_hw_config(decoder, index);
        if (!config) return false;
        if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) &&
            config->device_type == AV_HWDEVICE_TYPE_CUDA) {
            *surfaceFormat = config->pix_fmt;
            return true;
        }
    }
}

// The offered list ends with AV_PIX_FMT_NONE. When the wanted format is not in it, returning
// AV_PIX_FMT_NONE makes the negotiation fail instead of falling back to a software format.
AVPixelFormat SelectHwSurfaceFormat(AVCodecContext* context, const AVPixelFormat* offered) {
    const int32_t wanted = hardwareSurfaceFormat.load();
    AVPixelFormat chosen = AV_PIX_FMT_NONE;
    for (const AVPixelFormat* format = offered; *format != AV_PIX_FMT_NONE; ++format) {
        if (*format == wanted) {
            chosen = *format;
            break;
        }
    }
    // FFmpeg copies `opaque` into its frame-thread contexts, so the
    // negotiation is recorded on the decoder whichever thread runs it.
    if (auto* decoder = static_cast<GpuVideoDecoder*>(context->opaque))
        decoder->RecordNegotiation(chosen != AV_PIX_FMT_NONE);
    if (chosen == AV_PIX_FMT_NONE) Platform::WriteDiagnostic("Failed to get HW surface format.\n");
    return chosen;
}

GpuVideoDecoder::GpuVideoDecoder(AVCodecID id, int32_t device)
    : BaseVideoDecoder(id), deviceIndex(device) {}

GpuVideoDecoder::~GpuVideoDecoder() {
    // The converters' graphs hold frames of this decoder's device: the
    // ConversionState's goes first, then the two-output converter, then the
    // decoder's own device reference; the base destructor releases the codec
    // context, which drops its reference last.
    ReleaseConversion();
    dualConverter_.reset();
    deviceRef_.reset();
}

int32_t GpuVideoDecoder::Open(const uint8_t* extradata, int32_t size) {
    const AVCodec* decoder = avcodec_find_decoder(codecId);
    if (!decoder) return FB_DECODE_ERROR;

    // The process-wide surface format changes only once this decoder's
    // configuration is known, so a failed open cannot break the format
    // negotiation of CUDA decoders opened earlier.
    AVPixelFormat surfaceFormat = AV_PIX_FMT_NONE;
    if (!FindCudaConfiguration(decoder, &surfaceFormat)) {
        Platform::WriteDiagnostic("Decoder %s does not support device type %s.\n", decoder->name,
                                  av_hwdevice_get_type_name(AV_HWDEVICE_TYPE_CUDA));
        return FB_DECODE_ERROR;
    }
    hardwareSurfaceFormat.store(surfaceFormat);

    BorrowedExtradataContextPtr context(avcodec_alloc_context3(OpenedCodec()));
    if (!context) return FB_DECODE_ERROR;
    context->get_format = SelectHwSurfaceFormat;
    ApplyInputMode(context.get());
    // A raw pointer that the callback follows, so the decoder must stay at this address for as
    // long as the context can negotiate.
    context->opaque = this;

    DeviceName device(deviceIndex);
    AVBufferRef* created = nullptr;
    const int creation =
        av_hwdevice_ctx_create(&created, AV_HWDEVICE_TYPE_CUDA, device.text, nullptr, 0);
    BufferRefPtr newDevice(created);
    deviceUnavailable_ = creation < 0;
    if (creation < 0) {
        Platform::WriteDiagnostic("Failed to create specified HW device. Device name: %s\n",
                                  device.text);
        // FFmpeg's own negative code goes to the caller here, while the other failures in Open
        // give FB_DECODE_ERROR.
        return creation;
    }
    // The context gets its own reference and newDevice keeps the decoder's, so releasing one does
    // not free the device under the other.
    context->hw_device_ctx = av_buffer_ref(newDevice.get());
    if (!context->hw_device_ctx) return FB_DECODE_ERROR;
    context->thread_count = 2;
    if (codecId == AV_CODEC_ID_MPEG4) ApplyMpeg4PictureSize(context.get(), extradata, size);

    if (OpenContext(std::move(context), decoder, extradata, size) != FB_DECODE_OK)
        return FB_DECODE_ERROR;
    // The earlier context (and its own device reference) is gone; the
    // decoder's earlier reference follows.
    deviceRef_ = std::move(newDevice);
    return FB_DECODE_OK;
}

// Passes on success, end of stream, and any failure while CUDA is active. For example, if the
// negotiation found no CUDA format and no CUDA frame has arrived, a negative result sets
// sendFailed_ and becomes FB_DECODE_INVALID_DATA.
int32_t GpuVideoDecoder::ApplyLatch(int32_t result) {
    if (result >= 0 || result == FB_DECODE_END_OF_STREAM || HardwareActive()) return result;
    sendFailed_ = true;
    return FB_DECODE_INVALID_DATA;
}

int32_t GpuVideoDecoder::Send(const uint8_t* bytes, int32_t size, const PacketTimes& times) {
    if (sendFailed_) return FB_DECODE_INVALID_DATA;
    // With no open context the base's answer is returned without the latch, so a send made too
    // early does not block the sends after a later Open.
    if (!CodecContext()) return BaseVideoDecoder::Send(bytes, size, times);
    return ApplyLatch(BaseVideoDecoder::Send(bytes, size, times));
}

int32_t GpuVideoDecoder::SendEndOfStream() {
    if (sendFailed_) return FB_DECODE_INVALID_DATA;
    if (!CodecContext()) return BaseVideoDecoder::SendEndOfStream();
    return ApplyLatch(BaseVideoDecoder::SendEndOfStream());
}

int32_t GpuVideoDecoder::FillTwoOutBuffers(int32_t format1, int32_t width1, int32_t height1,
                                           uint8_t* buffer1, int32_t format2, int32_t width2,
                                           int32_t height2, uint8_t* buffer2) {
    // The qualifier is needed: inside the class, the plain name would find this member instead of
    // the free function.
    return framebridge::FillTwoOutBuffers(Conversion(), dualConverter_, Picture(), format1, width1,
                                          height1, buffer1, format2, width2, height2, buffer2);
}

int32_t GpuVideoDecoder::Receive() { return ReceiveFromCodec(); }

void GpuVideoDecoder::RecordPicture(const AVFrame* decoded) {
    // The flag is set here and not cleared by a later negotiation, so after one CUDA frame
    // HardwareActive stays true and failed sends no longer latch.
    if (decoded->format == AV_PIX_FMT_CUDA) receivedCudaFrame_ = true;
    SetPicture(decoded->width, decoded->height, decoded->format);
}

DecodedPicture GpuVideoDecoder::Picture() const {
    DecodedPicture picture = BaseVideoDecoder::Picture();
    picture.inGpuMemory = true;
    picture.device = deviceRef_.get();
    // Before the first successful open there is no context, so these two fields keep what the
    // base's Picture gave them and the device is null.
    if (CodecContext()) {
        picture.framesContext = CodecContext()->hw_frames_ctx;
        picture.sampleAspectRatio = CodecContext()->sample_aspect_ratio;
    }
    return picture;
}

}  // namespace framebridge
