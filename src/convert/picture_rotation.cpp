/*
 * Turns pictures by quarter and half turns and builds converters that combine such a turn with
 * scaling and format changes. Create plans a chain of up to three stages: an optional first_
 * converter into beforeTurn_, the turn itself, and an optional last_ converter that reads
 * afterTurn_. ConvertFrame runs the chain for each frame, and TurnPicture does the turn plane by
 * plane, choosing a routine by sample size and angle. The intermediate pictures belong to the
 * converter and are overwritten by each call, so one converter handles one frame at a time.
 */
#include "convert/picture_rotation.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <new>

extern "C" {
#include <libavutil/common.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "convert/filter_video_converter.h"
#include "convert/frame_binding.h"
#include "convert/sws_scale_video_converter.h"
#include "framebridge.h"

namespace framebridge {

namespace {

// One sample as plain bytes. It has alignment 1 and no padding, so an array of 3 or 6 byte samples
// matches the packed pixels and may start at any address.
template <size_t Bytes>
struct Sample {
    uint8_t bytes[Bytes];
};

// Square tiles keep both the rows read and the rows written in cache while a
// quarter turn walks one of them by columns.
constexpr int32_t kTile = 32;

// The target samples in [xBegin, xEnd) x [yBegin, yEnd) from `source`: each
// target sample (x, y) is the source sample `from(x, y)` names.
template <size_t Bytes, typename From>
void TurnRegion(const uint8_t* source, int sourceLine, uint8_t* target, int targetLine,
                int32_t xBegin, int32_t xEnd, int32_t yBegin, int32_t yEnd, From from) {
    using S = Sample<Bytes>;
    // The end of each tile is clamped to the region, so sizes that are no multiple of 32 give
    // smaller tiles at the right and bottom.
    for (int32_t tileY = yBegin; tileY < yEnd; tileY += kTile) {
        const int32_t endY = tileY + kTile < yEnd ? tileY + kTile : yEnd;
        for (int32_t tileX = xBegin; tileX < xEnd; tileX += kTile) {
            const int32_t endX = tileX + kTile < xEnd ? tileX + kTile : xEnd;
            for (int32_t y = tileY; y < endY; ++y) {
                S* row = reinterpret_cast<S*>(target + static_cast<ptrdiff_t>(y) * targetLine);
                for (int32_t x = tileX; x < endX; ++x) {
                    int32_t sourceX, sourceY;
                    from(x, y, &sourceX, &sourceY);
                    std::memcpy(&row[x],
                                source + static_cast<ptrdiff_t>(sourceY) * sourceLine +
                                    static_cast<ptrdiff_t>(sourceX) * sizeof(S),
                                sizeof(S));
                }
            }
        }
    }
}

template <size_t Bytes, typename From>
void TurnPlane(const uint8_t* source, int sourceLine, uint8_t* target, int targetLine,
               int32_t targetWidth, int32_t targetHeight, From from) {
    // The sizes are the target's, which for a quarter turn are the source's swapped.
    TurnRegion<Bytes>(source, sourceLine, target, targetLine, 0, targetWidth, 0, targetHeight,
                      from);
}

#if defined(__SSE2__)
// Eight rows of eight bytes become eight columns: out[j] holds byte j of
// every row, row 0 first.
inline void Transpose8x8(const uint8_t* const rows[8], uint8_t* const columns[8]) {
    __m128i a[8];
    // Loads exactly 8 bytes per row, so nothing past the block is read, even at the end of the
    // plane.
    for (int i = 0; i < 8; ++i) a[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[i]));
    // Each round doubles the run of rows that sit together. The b values pair bytes of two rows,
    // the c values hold one column of four rows in each dword, and the d values hold one column of
    // all eight rows in each half. So d[0] is column 0 followed by column 1.
    const __m128i b0 = _mm_unpacklo_epi8(a[0], a[1]), b1 = _mm_unpacklo_epi8(a[2], a[3]);
    const __m128i b2 = _mm_unpacklo_epi8(a[4], a[5]), b3 = _mm_unpacklo_epi8(a[6], a[7]);
    const __m128i c0 = _mm_unpacklo_epi16(b0, b1), c1 = _mm_unpackhi_epi16(b0, b1);
    const __m128i c2 = _mm_unpacklo_epi16(b2, b3), c3 = _mm_unpackhi_epi16(b2, b3);
    const __m128i d[4] = {_mm_unpacklo_epi32(c0, c2), _mm_unpackhi_epi32(c0, c2),
                          _mm_unpacklo_epi32(c1, c3), _mm_unpackhi_epi32(c1, c3)};
    for (int j = 0; j < 4; ++j) {
        // The low half of d[j] is column 2j; the shift by 8 bytes brings down column 2j + 1.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(columns[2 * j]), d[j]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(columns[2 * j + 1]), _mm_srli_si128(d[j], 8));
    }
}

// A quarter turn of a plane of bytes, eight by eight where whole blocks fit
// (the bulk of every plane), sample by sample at the right and bottom edges.
template <typename From>
void QuarterTurnBytes(int32_t degrees, const uint8_t* source, int sourceLine, int32_t width,
                      int32_t height, uint8_t* target, int targetLine, From from) {
    const int32_t targetWidth = height, targetHeight = width;
    // Rounds down to multiples of 8. A source plane of 20x13 gives a target of 13x20, of which
    // 8x16 is turned in blocks.
    const int32_t wholeWidth = targetWidth & ~7, wholeHeight = targetHeight & ~7;
    // With a 16x16 plane, the first block of a clockwise turn reads source rows 15 up to 8 from
    // column 0 and fills target rows 0 to 7. Counter-clockwise it reads rows 0 to 7 from column 8
    // and fills target rows 7 down to 0, so source column 15 lands in target row 0.
    for (int32_t y0 = 0; y0 < wholeHeight; y0 += 8)
        for (int32_t x0 = 0; x0 < wholeWidth; x0 += 8) {
            const uint8_t* rows[8];
            uint8_t* columns[8];
            for (int i = 0; i < 8; ++i) {
                // Clockwise: target (x0 + i, y0 + j) is source (y0 + j, height - 1 - x0 - i),
                // so row i is read at column y0 and target row j is column j.
                // Counter-clockwise: target (x0 + i, y0 + j) is source
                // (width - 1 - y0 - j, x0 + i): row i read from column
                // width - 8 - y0, and target row j is column 7 - j.
                rows[i] =
                    degrees == 90
                        ? source + static_cast<ptrdiff_t>(height - 1 - x0 - i) * sourceLine + y0
                        : source + static_cast<ptrdiff_t>(x0 + i) * sourceLine + (width - 8 - y0);
                const int32_t row = degrees == 90 ? y0 + i : y0 + 7 - i;
                columns[i] = target + static_cast<ptrdiff_t>(row) * targetLine + x0;
            }
            Transpose8x8(rows, columns);
        }
    // What the blocks left over is two strips that do not overlap. In the 13x20 target the first
    // covers columns 8 to 12 over the full height, corner included, and the second covers rows 16
    // to 19 of columns 0 to 7.
    TurnRegion<1>(source, sourceLine, target, targetLine, wholeWidth, targetWidth, 0, targetHeight,
                  from);
    TurnRegion<1>(source, sourceLine, target, targetLine, 0, wholeWidth, wholeHeight, targetHeight,
                  from);
}
#endif

#if defined(__SSE2__)
// The sixteen bytes in reverse order, with SSE2 alone: dwords reversed, then
// the words in each dword, then the bytes in each word.
inline __m128i ReversedBytes(__m128i x) {
    x = _mm_shuffle_epi32(x, _MM_SHUFFLE(0, 1, 2, 3));
    x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(2, 3, 0, 1)),
                            _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}
#endif

// A row of `width` samples written in reverse order.
template <size_t Bytes>
void ReverseRow(const uint8_t* from, int32_t width, uint8_t* to) {
    using S = Sample<Bytes>;
    int32_t done = 0;
#if defined(__SSE2__)
    // Reversing bytes is the same as reversing samples only when a sample is one byte; wider
    // samples would have their own bytes swapped, so they take the plain loop. At width 20 the
    // block reads bytes 4 to 19 into target 0 to 15, and the loop below finishes with source 3
    // down to 0.
    if (Bytes == 1)
        for (; done + 16 <= width; done += 16) {
            const __m128i block =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + width - done - 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + done), ReversedBytes(block));
        }
#endif
    const S* source = reinterpret_cast<const S*>(from);
    S* target = reinterpret_cast<S*>(to);
    for (; done < width; ++done) target[done] = source[width - 1 - done];
}

// A half turn reads each row once, from its end: no tiles needed.
template <size_t Bytes>
void HalfTurnPlane(const uint8_t* source, int sourceLine, int32_t width, int32_t height,
                   uint8_t* target, int targetLine) {
    // Target row 0 comes from the last source row. The planes must not overlap, since a turn in
    // place would overwrite rows still to be read.
    for (int32_t y = 0; y < height; ++y)
        ReverseRow<Bytes>(source + static_cast<ptrdiff_t>(height - 1 - y) * sourceLine, width,
                          target + static_cast<ptrdiff_t>(y) * targetLine);
}

// The plane turned clockwise; width and height are the source plane's.
template <size_t Bytes>
void TurnPlaneBy(int32_t degrees, const uint8_t* source, int sourceLine, int32_t width,
                 int32_t height, uint8_t* target, int targetLine) {
    // Both lambdas map a target position back to its source. In a plane 4 wide and 3 high,
    // clockwise target (0, 0) reads source (0, 2), the bottom left, and target (2, 0) reads source
    // (0, 0). Counter-clockwise target (0, 0) reads source (3, 0), the top right.
    const auto clockwise = [height](int32_t x, int32_t y, int32_t* sx, int32_t* sy) {
        *sx = y;
        *sy = height - 1 - x;
    };
    const auto counterClockwise = [width](int32_t x, int32_t y, int32_t* sx, int32_t* sy) {
        *sx = width - 1 - y;
        *sy = x;
    };
#if defined(__SSE2__)
    // Single-byte planes take the block route for quarter turns. Without SSE2 they go through the
    // tiled loop below, which gives the same bytes.
    if (Bytes == 1 && degrees == 90)
        return QuarterTurnBytes(degrees, source, sourceLine, width, height, target, targetLine,
                                clockwise);
    if (Bytes == 1 && degrees == 270)
        return QuarterTurnBytes(degrees, source, sourceLine, width, height, target, targetLine,
                                counterClockwise);
#endif
    // Height and width are passed swapped because TurnPlane wants the target's size. Whatever is
    // neither 90 nor 270 ends in the half turn, so a rotation of 0 must not reach this function.
    if (degrees == 90)
        TurnPlane<Bytes>(source, sourceLine, target, targetLine, height, width, clockwise);
    else if (degrees == 270)
        TurnPlane<Bytes>(source, sourceLine, target, targetLine, height, width, counterClockwise);
    else
        HalfTurnPlane<Bytes>(source, sourceLine, width, height, target, targetLine);
}

// Turns a sample size known at run time into a template argument, so each copy in the inner loops
// has a fixed length. Typical cases are 1 for 8-bit planes, 2 for 16-bit planes or NV12's CbCr
// pairs, 3 for RGB24, 4 for RGBA, 6 for RGB48 and 8 for RGBA64. Another size returns false with
// the target plane untouched.
bool TurnPlaneOfSampleSize(size_t sampleBytes, int32_t degrees, const uint8_t* source,
                           int sourceLine, int32_t width, int32_t height, uint8_t* target,
                           int targetLine) {
    switch (sampleBytes) {
        case 1:
            TurnPlaneBy<1>(degrees, source, sourceLine, width, height, target, targetLine);
            break;
        case 2:
            TurnPlaneBy<2>(degrees, source, sourceLine, width, height, target, targetLine);
            break;
        case 3:
            TurnPlaneBy<3>(degrees, source, sourceLine, width, height, target, targetLine);
            break;
        case 4:
            TurnPlaneBy<4>(degrees, source, sourceLine, width, height, target, targetLine);
            break;
        case 6:
            TurnPlaneBy<6>(degrees, source, sourceLine, width, height, target, targetLine);
            break;
        case 8:
            TurnPlaneBy<8>(degrees, source, sourceLine, width, height, target, targetLine);
            break;
        default: return false;
    }
    return true;
}

// The 4:4:4 picture a source whose chroma cannot be turned goes through, at
// its own depth class.
int32_t TurnableStandIn(int32_t format) {
    // The first component's depth decides: 10-bit 4:2:2 goes through 16 bits so that no precision
    // is cut, and 8-bit 4:2:2 through 8 bits. An unknown format falls to the 8-bit choice.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    return descriptor && descriptor->comp[0].depth > 8 ? AV_PIX_FMT_YUV444P16LE
                                                       : AV_PIX_FMT_YUV444P;
}

std::unique_ptr<BaseVideoConverter> MakeSoftwareStep(int32_t inFormat, int32_t inWidth,
                                                     int32_t inHeight, int32_t outFormat,
                                                     int32_t outWidth, int32_t outHeight,
                                                     int32_t flags, const ColorDetails& color,
                                                     int32_t threads) {
    // Null stands for both ways to fail, no memory for the converter and no swscale context for
    // this conversion, so callers need a single test.
    auto* step = new (std::nothrow) SwsScaleVideoConverter(
        inFormat, inWidth, inHeight, outFormat, outWidth, outHeight, flags, color, threads);
    if (step && !step->swsContext) {
        delete step;
        return nullptr;
    }
    return std::unique_ptr<BaseVideoConverter>(step);
}

}  // namespace

bool IsValidRotation(int32_t degrees) {
    return degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270;
}

DecodedPicture Upright(const DecodedPicture& picture, int32_t degrees) {
    DecodedPicture upright = picture;
    // Only the size changes; the format and the other fields stay those of the decoded picture.
    if (SwapsSides(degrees)) {
        upright.width = picture.height;
        upright.height = picture.width;
    }
    return upright;
}

bool IsTurnableFormat(int32_t format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    if (!descriptor) return false;
    const uint64_t refused = AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                             AV_PIX_FMT_FLAG_HWACCEL;
    // A quarter turn swaps the horizontal and vertical chroma steps, so the format can describe
    // the result only when they are equal. 4:2:0 has shifts 1 and 1 and stays 4:2:0; 4:2:2 has 1
    // and 0 and would come out with the steps exchanged. The angle is not asked for, so 4:2:2 is
    // refused for half turns too.
    return !(descriptor->flags & refused) && descriptor->log2_chroma_w == descriptor->log2_chroma_h;
}

// Width and height are the source's before the turn. The target must already be bound to a picture
// of the same format, with its sides swapped for a quarter turn. On false, planes turned earlier
// in the loop have already been written.
bool TurnPicture(const AVFrame* source, int32_t format, int32_t width, int32_t height,
                 int32_t degrees, AVFrame* target) {
    if (!IsTurnableFormat(format)) return false;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    // These packed row sizes serve only to find the bytes per sample; the rows themselves are
    // stepped by each frame's own line size, which may include padding.
    int rowBytes[4] = {};
    if (av_image_fill_linesizes(rowBytes, static_cast<AVPixelFormat>(format), width) < 0)
        return false;
    const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(format));
    for (int plane = 0; plane < planes; ++plane) {
        const bool chroma = plane == 1 || plane == 2;
        const int32_t planeWidth = chroma ? AV_CEIL_RSHIFT(width, descriptor->log2_chroma_w)
                                          : width;
        const int32_t planeHeight = chroma ? AV_CEIL_RSHIFT(height, descriptor->log2_chroma_h)
                                           : height;
        // The division below must come out whole. NV12 at width 1920 gives 1920 / 1920 = 1 byte
        // for luma and 1920 / 960 = 2 for chroma, so each CbCr pair moves as one sample and keeps
        // its order.
        if (planeWidth <= 0 || rowBytes[plane] % planeWidth != 0) return false;
        if (!source->data[plane] || !target->data[plane]) return false;
        if (!TurnPlaneOfSampleSize(static_cast<size_t>(rowBytes[plane] / planeWidth), degrees,
                                   source->data[plane], source->linesize[plane], planeWidth,
                                   planeHeight, target->data[plane], target->linesize[plane]))
            return false;
    }
    return true;
}

// Allocates one zeroed block for the pixels and a frame whose planes point into it. The frame does
// not own the block, so both live in this object. After false the picture must not be used; Create
// drops the whole converter then.
bool StagedPicture::Allocate(int32_t format, int32_t width, int32_t height) {
    const int32_t bytes = ImageBufferSize(format, width, height);
    if (bytes == kNoImageSize) return false;
    block_.reset(static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(bytes))));
    frame_.reset(av_frame_alloc());
    if (!block_ || !frame_) return false;
    return BindFrame(frame_.get(), format, width, height, block_.get()) > 0;
}

// Records the shapes and the angle only. The stages and intermediate pictures are set up by
// Create, which is why a converter should come from there.
RotatedVideoConverter::RotatedVideoConverter(const DecodedPicture& picture, int32_t outFormat,
                                             int32_t outWidth, int32_t outHeight, int32_t degrees)
    : BaseVideoConverter(picture.pixelFormat, picture.width, picture.height, outFormat, outWidth,
                         outHeight),
      rotation(degrees) {}

// Chooses the stages by where the picture lies. A GPU picture is scaled first and turned last, a
// host picture is turned first and scaled last. When a stage or an intermediate picture cannot be
// made, the result is null and made frees what was built so far.
std::unique_ptr<BaseVideoConverter> RotatedVideoConverter::Create(
    const DecodedPicture& picture, int32_t outFormat, int32_t outWidth, int32_t outHeight,
    int32_t flags, const ColorDetails& color, int32_t threads, int32_t degrees) {
    std::unique_ptr<RotatedVideoConverter> made(
        new (std::nothrow) RotatedVideoConverter(picture, outFormat, outWidth, outHeight, degrees));
    if (!made) return nullptr;
    RotatedVideoConverter& converter = *made;
    const bool swaps = SwapsSides(degrees);
    if (picture.inGpuMemory) {
        // The GPU pass writes the output unturned (or its 4:4:4 stand-in);
        // the turn follows on the host.
        converter.turnFormat_ = IsTurnableFormat(outFormat) ? outFormat
                                                            : TurnableStandIn(outFormat);
        // The shape before the turn, so the output's sides are swapped back. For a 1080x1920
        // output at 90 degrees the GPU pass writes 1920x1080.
        converter.turnWidth_ = swaps ? outHeight : outWidth;
        converter.turnHeight_ = swaps ? outWidth : outHeight;
        converter.first_ = MakeFilterVideoConverter(picture, converter.turnFormat_,
                                                    converter.turnWidth_, converter.turnHeight_,
                                                    flags, threads, &color);
        if (!converter.first_ ||
            !converter.beforeTurn_.Allocate(converter.turnFormat_, converter.turnWidth_,
                                            converter.turnHeight_))
            return nullptr;
        if (converter.turnFormat_ != outFormat) {
            if (!converter.afterTurn_.Allocate(converter.turnFormat_, outWidth, outHeight))
                return nullptr;
            converter.last_ = MakeSoftwareStep(converter.turnFormat_, outWidth, outHeight,
                                               outFormat, outWidth, outHeight, flags, color,
                                               threads);
            if (!converter.last_) return nullptr;
        }
        return made;
    }
    // Turning the decoded picture before it is scaled gives the bytes a
    // filter chain that turns first and scales after gives.
    converter.turnWidth_ = picture.width;
    converter.turnHeight_ = picture.height;
    converter.turnFormat_ = picture.pixelFormat;
    // A turnable picture is turned straight from the decoder's frame, and first_ stays null.
    // Others, such as YUV422P, are first brought to 4:4:4 at the same size, so scaling is still
    // left to the last step.
    if (!IsTurnableFormat(picture.pixelFormat)) {
        converter.turnFormat_ = TurnableStandIn(picture.pixelFormat);
        converter.first_ = MakeSoftwareStep(picture.pixelFormat, picture.width, picture.height,
                                            converter.turnFormat_, picture.width, picture.height,
                                            flags, color, threads);
        if (!converter.first_ ||
            !converter.beforeTurn_.Allocate(converter.turnFormat_, picture.width, picture.height))
            return nullptr;
    }
    // The picture's size after the turn, which is what the scaler takes as input: 1920x1080 at 90
    // degrees is staged as 1080x1920.
    const int32_t uprightWidth = swaps ? picture.height : picture.width;
    const int32_t uprightHeight = swaps ? picture.width : picture.height;
    if (!converter.afterTurn_.Allocate(converter.turnFormat_, uprightWidth, uprightHeight))
        return nullptr;
    // On this route the last step is there even when size and format already match, so the turn
    // always writes to afterTurn_ and not to the output.
    converter.last_ = MakeSoftwareStep(converter.turnFormat_, uprightWidth, uprightHeight,
                                       outFormat, outWidth, outHeight, flags, color, threads);
    if (!converter.last_) return nullptr;
    return made;
}

int32_t RotatedVideoConverter::ConvertFrame(AVFrame* input, AVFrame* output) {
    const AVFrame* turnSource = input;
    // With a first step, checking the input is left to that step, and its result is passed on
    // unchanged when it is not FB_OUTPUT_OK. Without one the turn reads the input itself, so an
    // empty frame has to be caught here.
    if (first_) {
        const int32_t converted = first_->ConvertFrame(input, beforeTurn_.Frame());
        if (converted != FB_OUTPUT_OK) return converted;
        turnSource = beforeTurn_.Frame();
    } else if (!input->data[0]) {
        return FB_OUTPUT_NO_FRAME;
    }
    // The turn writes to the staged picture when a last step follows and directly to the caller's
    // frame when none does.
    AVFrame* turnTarget = last_ ? afterTurn_.Frame() : output;
    if (!TurnPicture(turnSource, turnFormat_, turnWidth_, turnHeight_, rotation, turnTarget))
        return FB_OUTPUT_NO_FRAME;
    return last_ ? last_->ConvertFrame(afterTurn_.Frame(), output) : FB_OUTPUT_OK;
}

// The turn only moves samples and has no colour settings, so the answer rests on the steps. A step
// that does not exist counts as agreeing.
bool RotatedVideoConverter::IsSameColor(const ColorDetails& color) const {
    return (!first_ || first_->IsSameColor(color)) && (!last_ || last_->IsSameColor(color));
}

bool RotatedVideoConverter::IsSameThreadCount(int32_t count) const {
    return (!first_ || first_->IsSameThreadCount(count)) &&
           (!last_ || last_->IsSameThreadCount(count));
}

// Here one step is enough: if either asks for a rebuild, the whole chain has to be built again.
bool RotatedVideoConverter::NeedsRebuild() const {
    return (first_ && first_->NeedsRebuild()) || (last_ && last_->NeedsRebuild());
}

}  // namespace framebridge
