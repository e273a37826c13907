/*
 * Splits a conversion's input so that the end of a packed image is read from an owned copy.
 * Prepare works out once, from format and size alone, where the second slice starts and how each
 * plane's tail is laid out in one block. Take then refills that block for each frame and hands
 * back a frame that points into it. A set tail_ marks the split as usable, so Prepare clears it
 * first and leaves it null on each early return.
 */
#include "convert/input_tail.h"

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

namespace framebridge {

namespace {

// libswscale expands these through a palette of its own.
bool ReadsThroughPalette(const AVPixFmtDescriptor* descriptor, int32_t format) {
    if (descriptor->flags & AV_PIX_FMT_FLAG_PAL) return true;
    switch (format) {
        case AV_PIX_FMT_BGR8:
        case AV_PIX_FMT_RGB8:
        case AV_PIX_FMT_BGR4_BYTE:
        case AV_PIX_FMT_RGB4_BYTE: return true;
        default: return false;
    }
}

// Room after each plane's copy: far more than libswscale's readers run past
// a row.
constexpr size_t kReadSlack = 256;

}  // namespace

bool SlicesKeepResults(int32_t inFormat, int32_t inWidth, int32_t inHeight, int32_t outFormat,
                       int32_t outWidth, int32_t outHeight) {
    const AVPixFmtDescriptor* descriptor =
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(inFormat));
    if (!descriptor) return false;
    if (ReadsThroughPalette(descriptor, inFormat)) return false;
    if (descriptor->flags &
        (AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM))
        return false;
    const bool sameSize = inWidth == outWidth && inHeight == outHeight;
    if (sameSize && inFormat == AV_PIX_FMT_BGR24 &&
        (outFormat == AV_PIX_FMT_YUV420P || outFormat == AV_PIX_FMT_YUVA420P))
        return false;
    return true;
}

void InputTail::Prepare(int32_t inFormat, int32_t inWidth, int32_t inHeight, int32_t outFormat,
                        int32_t outWidth, int32_t outHeight) {
    tail_.reset();
    block_.reset();
    if (!SlicesKeepResults(inFormat, inWidth, inHeight, outFormat, outWidth, outHeight)) return;
    const auto format = static_cast<AVPixelFormat>(inFormat);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    int lines[4];
    if (av_image_fill_linesizes(lines, format, inWidth) < 0) return;
    int rows[4] = {};
    int lastPlane = -1;
    // Unused planes have line size 0 and are skipped. A fourth plane is alpha at full height, so
    // only planes 1 and 2 take the chroma shift.
    for (int plane = 0; plane < 4; ++plane) {
        if (lines[plane] <= 0) continue;
        const bool chroma = plane == 1 || plane == 2;
        rows[plane] = chroma ? AV_CEIL_RSHIFT(inHeight, descriptor->log2_chroma_h) : inHeight;
        lastPlane = plane;
    }
    if (lastPlane < 0) return;
    const bool lastIsChroma = lastPlane == 1 || lastPlane == 2;
    const int lastShift = lastIsChroma ? descriptor->log2_chroma_h : 0;
    // The latest multiple of 8 that leaves kTailBytes of the last plane.
    int32_t first = inHeight / 8 * 8;
    // For YUV420P at 64x48 the last plane has 24 rows of 32 bytes. Starting at 48 leaves 0 bytes,
    // so first drops to 40, where (24 - 20) * 32 = 128 bytes remain and the loop stops.
    while (first > 0 && static_cast<size_t>(rows[lastPlane] - (first >> lastShift)) *
                                static_cast<size_t>(lines[lastPlane]) <
                            kTailBytes)
        first -= 8;
    if (first <= 0) return;

    // Planes lie one after the other in the host's image, so a reader past
    // a plane's last row sees the next plane's first bytes: the copy takes
    // those along, and only after the last plane is there nothing of the
    // host's to read.
    size_t after[4] = {};
    size_t following = 0;
    // Walking backwards lets following hold the bytes of all later planes. In the 64x48 case plane
    // 2 gets 0 extra bytes, and planes 1 and 0 get 256 each.
    for (int plane = 3; plane >= 0; --plane) {
        after[plane] = following < kReadSlack ? following : kReadSlack;
        following += static_cast<size_t>(rows[plane]) * static_cast<size_t>(lines[plane]);
    }
    size_t blockBytes = 0;
    for (int plane = 0; plane < 4; ++plane) {
        if (lines[plane] <= 0) continue;
        const bool chroma = plane == 1 || plane == 2;
        planeRows_[plane] = chroma ? first >> descriptor->log2_chroma_h : first;
        tailBytes_[plane] = static_cast<size_t>(rows[plane] - planeRows_[plane]) *
                                static_cast<size_t>(lines[plane]) +
                            after[plane];
        offsets_[plane] = blockBytes;
        // Take shifts each copy by up to 63 bytes to match the host's address, and kAlignment
        // reserves the room for that shift.
        blockBytes += kAlignment + tailBytes_[plane] + kReadSlack;
    }
    block_.reset(static_cast<uint8_t*>(av_mallocz(blockBytes)));
    tail_.reset(av_frame_alloc());
    // A frame without its block would still make Usable true, so both go together.
    if (!block_ || !tail_) {
        tail_.reset();
        return;
    }
    tail_->format = inFormat;
    tail_->width = inWidth;
    tail_->height = inHeight - first;
    for (int plane = 0; plane < 4; ++plane) tail_->linesize[plane] = lines[plane];
    firstRow_ = first;
}

const AVFrame* InputTail::Take(const AVFrame* input) {
    if (!tail_) return nullptr;
    AVFrame* tail = tail_.get();
    for (int plane = 0; plane < 4; ++plane) {
        if (!tailBytes_[plane]) continue;
        const uint8_t* from =
            input->data[plane] + static_cast<size_t>(planeRows_[plane]) * input->linesize[plane];
        uint8_t* area = block_.get() + offsets_[plane];
        // Unsigned wraparound keeps this right when from lies below area, as 64 divides the
        // address range. With from at 10 and area at 32 modulo 64, the shift is 42, and 32 + 42 is
        // 10 again.
        uint8_t* to =
            area +
            (reinterpret_cast<uintptr_t>(from) - reinterpret_cast<uintptr_t>(area)) % kAlignment;
        // One copy per plane takes all its rows, which needs the input's rows packed at the line
        // sizes Prepare computed.
        std::memcpy(to, from, tailBytes_[plane]);
        tail->data[plane] = to;
    }
    return tail;
}

}  // namespace framebridge
