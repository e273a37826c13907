#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "convert/decoded_picture.h"
#include "decoder/padded_buffer.h"
#include "decoder/picture_size_guard.h"
#include "ffmpeg_ptr.h"
#include "framebridge.h"

namespace framebridge {

struct ConversionState;

// The times and flags a host sends with a packet (SendPacketWithTime), in
// FFmpeg's terms: AV_NOPTS_VALUE unknown, duration 0 unknown.
struct PacketTimes {
    int64_t pts = AV_NOPTS_VALUE;
    int64_t dts = AV_NOPTS_VALUE;
    int64_t duration = 0;
    int flags = 0;
};

// Maps FFmpeg's answer to avcodec_send_packet / avcodec_receive_frame.
int32_t MapSendResult(int ffmpegResult);
int32_t MapReceiveResult(int ffmpegResult);

// What every decoder keeps: the codec context, the frame last received and
// its description, owned copies of the last packet and of the set-up bytes
// the open context points into, and the host's output settings.
class BaseVideoDecoder {
public:
    explicit BaseVideoDecoder(AVCodecID id);
    virtual ~BaseVideoDecoder();
    BaseVideoDecoder(const BaseVideoDecoder&) = delete;
    BaseVideoDecoder& operator=(const BaseVideoDecoder&) = delete;

    // FB_DECODE_OK, FB_DECODE_ERROR, or (a CUDA decoder's device) FFmpeg's code.
    virtual int32_t Open(const uint8_t* extradata, int32_t size) = 0;
    // True for a decoder whose pictures stay in GPU memory (CUDA frames).
    virtual bool IsCuda() const { return false; }
    virtual int32_t Send(const uint8_t* bytes, int32_t size, const PacketTimes& times);
    virtual int32_t Receive() = 0;
    virtual void UpdateFrameInfo(AVCodecContext* context, AVFrame* decoded) = 0;
    // Puts the codec into draining mode (a null packet).
    virtual int32_t SendEndOfStream();
    // Drops everything the codec holds; the frame information stays.
    virtual int32_t Flush();

    // FB_DECODE_OK, or FB_DECODE_ERROR for bytes that cannot be copied.
    int32_t CopyPacketData(const uint8_t* bytes, int32_t size);
    // FB_DECODE_OK, or FB_DECODE_ERROR while the frame information is not valid
    // (the outputs are written either way).
    int32_t GetFrameInfo(AVFrame** outFrame, int32_t* outPixelFormat, int32_t* outWidth,
                         int32_t* outHeight) const;
    // The planes of a software decoder's current frame, without a copy:
    // FB_PLANES_OK; FB_PLANES_NO_FRAME for a NULL output or before the first
    // frame; FB_PLANES_IN_GPU_MEMORY (with a diagnostic) on a CUDA decoder.
    int32_t ExposeFramePlanes(uint8_t* planes[8], int32_t lineSizes[8], int32_t* outPixelFormat,
                              int32_t* outWidth, int32_t* outHeight) const;
    void SetFrameInfo(int32_t newWidth, int32_t newHeight, int32_t newPixelFormat);
    bool HasValidFrameInfo() const { return width > 0 && height > 0 && pixelFormat != -1; }
    // The current picture as the converters take it.
    virtual DecodedPicture Picture() const;
    // The description of the frame last received; false before the first.
    bool DescribeLastFrame(FbFrameInfo* info) const;

    // The host's bounds, 0 = none: pictures above maxPixels are refused
    // before the codec sees their packet; packets and set-up bytes above
    // maxPacketBytes are refused before anything is copied. Returns
    // FB_DECODE_OK, or FB_DECODE_ERROR when no memory was left for the guard
    // (the limits are then unchanged).
    int32_t SetLimits(int64_t newMaxPixels, int32_t newMaxPacketBytes);

    // The host's output settings and the converter that delivers them.
    std::unique_ptr<ConversionState> conversionState;
    const AVCodecID codecId;
    // FFmpeg's decoder of the last successful open (none at first).
    const AVCodec* codec = nullptr;
    // Its extradata belongs to extradataBuffer_.
    BorrowedExtradataContextPtr codecContext;
    int32_t pixelFormat = -1;
    FramePtr frame;
    int32_t width = -1;
    int32_t height = -1;
    // Decoding threads for the next open; -1 keeps FFmpeg's default.
    int32_t threadCount = -1;
    // Taken from each frame as it is received: the frame itself is emptied
    // by the next receive, its description must outlive it.
    FbFrameInfo lastFrameInfo{};

protected:
    // Hands a freshly allocated context the set-up bytes, opens it, and only
    // then retires the context and bytes of an earlier open: a failed open
    // leaves the decoder exactly as it was. Returns FB_DECODE_OK or
    // FB_DECODE_ERROR.
    int32_t OpenContext(BorrowedExtradataContextPtr context, const AVCodec* decoder,
                        const uint8_t* extradata, int32_t size);
    int32_t SendToCodec(const AVPacket* packet);
    // avcodec_receive_frame into `frame`, the result mapped; on a frame,
    // this decoder's UpdateFrameInfo.
    int32_t ReceiveFromCodec();

private:
    bool hasLastFrameInfo_ = false;
    int64_t maxPixels_ = 0;
    int32_t maxPacketBytes_ = 0;
    std::unique_ptr<PaddedBuffer> packetBuffer_;
    std::unique_ptr<PaddedBuffer> extradataBuffer_;
    // Present while maxPixels_ is set; follows every open. It borrows the
    // set-up bytes, as the codec context does.
    std::unique_ptr<PictureSizeGuard> sizeGuard_;
};

}  // namespace framebridge
