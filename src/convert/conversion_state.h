#pragma once

#include <cstdint>
#include <memory>

#include "convert/decoded_picture.h"
#include "convert/picture_crop.h"
#include "convert/scaler_setup.h"
#include "ffmpeg_ptr.h"

namespace framebridge {

class BaseVideoConverter;
class CroppedImage;

// A pixel format (FFmpeg's number), a size and libswscale's flags; each may
// be unset.
struct OutputSettings {
    int32_t pixelFormat = AV_PIX_FMT_NONE;
    int32_t width = -1;
    int32_t height = -1;
    int32_t scalerFlags = 0;

    bool HasFormat() const { return pixelFormat != AV_PIX_FMT_NONE; }
    // A size counts only whole: both values positive.
    bool HasSize() const { return width > 0 && height > 0; }
    bool HasScalerFlags() const { return scalerFlags > 0; }
};

// What a handle wants its pictures turned into, what that came to when its
// converter was built, the converter itself, and two frames that borrow host
// memory for the length of one call. One per decoder; the whole of a colour
// converter handle.
struct ConversionState {
    // Released in the reverse of this order: the converter first, then the
    // output frame, then the input frame.
    FramePtr inFrame;
    FramePtr outFrame;
    std::unique_ptr<BaseVideoConverter> converter;
    // The host's output thread count (0 = one per core); converters are
    // built for it and rebuilt when it changes.
    int32_t threadCount = 1;
    // Degrees clockwise (0, 90, 180, 270) the delivered picture is turned
    // by, and the turn the current converter was built for.
    int32_t rotation = 0;
    int32_t builtRotation = 0;
    // The source rectangle delivered (unset: the whole picture), cut before
    // the turn and the scaling; the view frame points into the decoder's
    // picture for one delivery.
    CropRect crop;
    FramePtr cropView;
    // What the host states over the stream's colour tags.
    ColorOverride color;
    // A colour converter's source rectangle and the host image it is cut
    // from; null for the whole image.
    std::unique_ptr<CroppedImage> croppedImage;

    ConversionState();
    ~ConversionState();
    ConversionState(const ConversionState&) = delete;
    ConversionState& operator=(const ConversionState&) = delete;

    // False when a frame could not be allocated; such a record is never
    // bound or converted into, and the create functions refuse it.
    bool IsComplete() const { return inFrame && outFrame; }
    // The old converter goes before the new one takes its place.
    void ReplaceConverter(std::unique_ptr<BaseVideoConverter> newConverter);

    // The host's output settings, kept as stated: delivery never changes
    // them. A new request also forgets what the last one came to.
    void SetRequest(const OutputSettings& stated);
    const OutputSettings& Request() const { return request_; }
    // What the request came to when a converter was last built for it:
    // the size and flags chosen for what it left unset (nothing before the
    // first build).
    const OutputSettings& Effective() const { return effective_; }
    void RecordBuild(const OutputSettings& built) { effective_ = built; }
    // A two-output converter built with `flags` fixes them for every later
    // build under the same request.
    void RecordScalerFlags(int32_t flags) { effective_.scalerFlags = flags; }

    // Each setting as stated, else as the last build fixed it, else unset:
    // an unstated size stays the size of the first picture delivered under
    // the request, even when the stream changes size later, and unstated
    // flags stay the ones first chosen.
    OutputSettings Settled() const;
    // What the next delivery of `picture` produces: the settled settings,
    // then BGR24 for a format, the size of the picture's crop turned
    // upright and the default flags rule for what is still unset (size and flags stay unset while the
    // picture is not known).
    OutputSettings Resolve(const DecodedPicture& picture) const;
    // The flags a converter from `picture` into the given output is built
    // with: the settled ones, else the default rule.
    int32_t ScalerFlagsFor(const DecodedPicture& picture, int32_t outFormat, int32_t outWidth,
                           int32_t outHeight) const;
    // A fresh decoder taking over an earlier one's output settings: the
    // request, what it came to, the thread count, the rotation, the crop
    // and the colour statements.
    void InheritOutput(const ConversionState& earlier);

private:
    OutputSettings request_;
    OutputSettings effective_;
};

}  // namespace framebridge
