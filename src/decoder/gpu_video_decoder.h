#pragma once

#include <atomic>
#include <memory>

#include "decoder/base_video_decoder.h"

namespace framebridge {

class DualFilterVideoConverter;

// Decodes on an NVIDIA GPU through FFmpeg's CUDA device type: every decoded
// picture stays in GPU memory as an AV_PIX_FMT_CUDA frame.
class GpuVideoDecoder : public BaseVideoDecoder {
public:
    GpuVideoDecoder(AVCodecID id, int32_t device);
    ~GpuVideoDecoder() override;

    int32_t Open(const uint8_t* extradata, int32_t size) override;
    bool IsCuda() const override { return true; }
    int32_t Send(const uint8_t* bytes, int32_t size, const PacketTimes& times) override;
    int32_t Receive() override;
    int32_t SendEndOfStream() override;

    // With the frames context, device and pixel aspect a CUDA converter
    // builds its graph from.
    DecodedPicture Picture() const override;

    // Whether acceleration is active for this decoder: its latest format
    // negotiation chose CUDA, or it has received a CUDA frame.
    bool HardwareActive() const { return negotiatedCuda_.load() || receivedCudaFrame_; }
    void RecordNegotiation(bool choseCuda) { negotiatedCuda_.store(choseCuda); }

    // Writes the current picture into two host buffers through this
    // decoder's cached two-output converter (formats are FFmpeg's numbers),
    // as FillTwoOutBuffers does.
    int32_t FillTwoOutBuffers(int32_t format1, int32_t width1, int32_t height1, uint8_t* buffer1,
                              int32_t format2, int32_t width2, int32_t height2, uint8_t* buffer2);
    // The cached two-output converter; null until a two-buffer delivery
    // built one, and after one failed.
    const DualFilterVideoConverter* DualConverter() const { return dualConverter_.get(); }
    // The device reference of the last successful open; null before it.
    const AVBufferRef* Device() const { return deviceRef_.get(); }
    // A send failed while acceleration was not active: every later send
    // answers FB_DECODE_INVALID_DATA.
    bool SendFailed() const { return sendFailed_; }
    // The last Open failed creating the device: no usable GPU or driver.
    bool DeviceUnavailable() const { return deviceUnavailable_; }

    const int32_t deviceIndex;

protected:
    void RecordPicture(const AVFrame* decoded) override;

private:
    int32_t ApplyLatch(int32_t result);

    std::unique_ptr<DualFilterVideoConverter> dualConverter_;
    bool sendFailed_ = false;
    bool deviceUnavailable_ = false;
    BufferRefPtr deviceRef_;

    // FFmpeg may negotiate on one of its frame threads.
    std::atomic<bool> negotiatedCuda_{false};
    bool receivedCudaFrame_ = false;
};

// The device string FFmpeg is given: the index in decimal.
struct DeviceName {
    explicit DeviceName(int32_t index);
    char text[16];
};

// True when FFmpeg's decoder for the id has a CUDA hardware configuration;
// writes its surface format.
bool FindCudaConfiguration(const AVCodec* decoder, AVPixelFormat* surfaceFormat);

// FFmpeg's get_format callback for CUDA decoders.
AVPixelFormat SelectHwSurfaceFormat(AVCodecContext* context, const AVPixelFormat* offered);

// The process-wide hardware surface format (AV_PIX_FMT_NONE until a CUDA
// open finds one).
int32_t HardwareSurfaceFormat();

}  // namespace framebridge
