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
    // Send, with the codec allowed to leave the packet's picture undecoded
    // at `level` (FFmpeg's skip_frame; AVDISCARD_NONREF leaves out pictures
    // nothing refers to), for a caller that knows no picture it wants needs
    // this one. The level holds for this packet alone: every other send, the
    // host's included, decodes everything (AVDISCARD_NONE).
    int32_t SendDiscarding(const uint8_t* bytes, int32_t size, const PacketTimes& times,
                           AVDiscard level);
    virtual int32_t Receive() = 0;
    // Puts the codec into draining mode (a null packet).
    virtual int32_t SendEndOfStream();
    // Drops everything the codec holds; the picture and the last frame's
    // description stay.
    virtual int32_t Flush();

    // FB_DECODE_OK, or FB_DECODE_ERROR for bytes that cannot be copied.
    int32_t CopyPacketData(const uint8_t* bytes, int32_t size);
    // The planes of a software decoder's current frame, without a copy:
    // FB_PLANES_OK; FB_PLANES_NO_FRAME for a NULL output or before the first
    // frame; FB_PLANES_IN_GPU_MEMORY (with a diagnostic) on a CUDA decoder.
    int32_t ExposeFramePlanes(uint8_t* planes[8], int32_t lineSizes[8], int32_t* outPixelFormat,
                              int32_t* outWidth, int32_t* outHeight) const;
    // The picture last received (its size and format, and the frame the
    // next receive replaces) as the converters take it.
    virtual DecodedPicture Picture() const;
    // True once a picture with a size and a format was received.
    bool HasPicture() const { return width_ > 0 && height_ > 0 && pixelFormat_ != -1; }
    // The description of the frame last received, taken as it arrived: the
    // frame itself is emptied by the next receive, its description outlives
    // it. Valid once HasLastFrameInfo.
    bool HasLastFrameInfo() const { return hasLastFrameInfo_; }
    const FbFrameInfo& LastFrameInfo() const { return lastFrameInfo_; }

    // The host's bounds, 0 = none: pictures above maxPixels are refused
    // before the codec sees their packet; packets and set-up bytes above
    // maxPacketBytes are refused before anything is copied. Returns
    // FB_DECODE_OK, or FB_DECODE_ERROR when no memory was left for the guard
    // (the limits are then unchanged).
    int32_t SetLimits(int64_t newMaxPixels, int32_t newMaxPacketBytes);

    // Allocates the host's output settings a handle starts with.
    // FB_DECODE_OK, or FB_DECODE_ERROR when no memory was left for them or
    // for the decoder's frame: such a decoder is never handed out.
    int32_t PrepareConversion();
    // The host's output settings and the converter that delivers them
    // (present once PrepareConversion succeeded).
    ConversionState& Conversion() const { return *conversionState_; }
    // Decoding threads for the next open; -1 keeps FFmpeg's default.
    void SetThreadCount(int32_t count) { threadCount_ = count; }
    // How those threads share the work (FFmpeg's FF_THREAD_FRAME,
    // FF_THREAD_SLICE, or both, the default), for the next open.
    void SetThreadType(int type) { threadType_ = type; }
    // Packets carry slices rather than whole pictures, from the next open
    // (H.264 only: FFmpeg's chunk mode).
    void SetSliceInput(bool slices) { sliceInput_ = slices; }
    bool SliceInput() const { return sliceInput_; }
    // The context of the last successful open; null before the first.
    const AVCodecContext* CodecContext() const { return codecContext_.get(); }
    AVCodecContext* CodecContext() { return codecContext_.get(); }

    const AVCodecID codecId;

protected:
    // Takes the size and format of a frame just received (SetPicture).
    virtual void RecordPicture(const AVFrame* decoded) = 0;
    void SetPicture(int32_t width, int32_t height, int32_t pixelFormat);
    int32_t ThreadCount() const { return threadCount_; }
    int ThreadType() const { return threadType_; }
    // The input mode's codec flags on a context about to be opened.
    void ApplyInputMode(AVCodecContext* context) const;
    // FFmpeg's decoder of the last successful open (none at first).
    const AVCodec* OpenedCodec() const { return openedCodec_; }
    // Converters may hold pictures of a device the subclass owns: it
    // releases them before its own members go.
    void ReleaseConversion();
    // Hands a freshly allocated context the set-up bytes, opens it, and only
    // then retires the context and bytes of an earlier open: a failed open
    // leaves the decoder exactly as it was. Returns FB_DECODE_OK or
    // FB_DECODE_ERROR.
    int32_t OpenContext(BorrowedExtradataContextPtr context, const AVCodec* decoder,
                        const uint8_t* extradata, int32_t size);
    int32_t SendToCodec(const AVPacket* packet);
    // avcodec_receive_frame into the decoder's frame, the result mapped; on
    // a frame, this decoder's RecordPicture and the frame's description.
    int32_t ReceiveFromCodec();

private:
    std::unique_ptr<ConversionState> conversionState_;
    const AVCodec* openedCodec_ = nullptr;
    // Its extradata belongs to extradataBuffer_.
    BorrowedExtradataContextPtr codecContext_;
    FramePtr frame_;
    int32_t pixelFormat_ = -1;
    int32_t width_ = -1;
    int32_t height_ = -1;
    int32_t threadCount_ = -1;
    int threadType_ = FF_THREAD_FRAME | FF_THREAD_SLICE;
    AVDiscard discard_ = AVDISCARD_NONE;  // for the packet being sent
    bool sliceInput_ = false;
    FbFrameInfo lastFrameInfo_{};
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
