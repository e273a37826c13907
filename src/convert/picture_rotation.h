// Turning a picture by a quarter turn or a half turn, plane by plane, for
// hosts that want their pictures upright.
#pragma once

#include <cstdint>
#include <memory>

#include "convert/base_video_converter.h"
#include "convert/decoded_picture.h"
#include "convert/scaler_setup.h"
#include "ffmpeg_ptr.h"

namespace framebridge {

// 0, 90, 180 and 270 (degrees clockwise) are the turns a picture can take.
bool IsValidRotation(int32_t degrees);
// Whether a turn by `degrees` exchanges width and height.
inline bool SwapsSides(int32_t degrees) { return degrees == 90 || degrees == 270; }
// The picture as it stands after the turn: width and height exchanged for a
// quarter turn, the rest as it was.
DecodedPicture Upright(const DecodedPicture& picture, int32_t degrees);

// Whether a format's pictures can be turned plane by plane: no palette, no
// bit stream, no hardware frames, and chroma subsampled alike in both
// directions (a quarter turn of 4:2:2 would need 4:4:0).
bool IsTurnableFormat(int32_t format);

// Writes `source` (format, width, height as given, planes as bound) turned
// clockwise by `degrees` into `target`, whose planes hold the turned shape.
// False for a format IsTurnableFormat refuses.
bool TurnPicture(const AVFrame* source, int32_t format, int32_t width, int32_t height,
                 int32_t degrees, AVFrame* target);

// The library's own picture: one block at alignment 1 with 64 bytes of slack
// after it (libswscale reads a little past packed inputs), bound to a frame
// that never owns it. Made once per converter, so a turn allocates nothing
// per picture.
class StagedPicture {
public:
    bool Allocate(int32_t format, int32_t width, int32_t height);
    AVFrame* Frame() const { return frame_.get(); }

private:
    AvMemoryPtr<uint8_t> block_;
    FramePtr frame_;
};

// Delivers a turned picture in three steps, each optional but the turn:
// `first` converts the decoder's picture into a turnable picture (a GPU
// pass, or a format change for 4:2:2 sources), the turn, and `last`
// converts the turned picture into the host's output. Without `first` the
// decoder's picture itself is turned; without `last` the turn writes the
// host's planes.
class RotatedVideoConverter : public BaseVideoConverter {
public:
    // Null when a step could not be made or memory is exhausted.
    static std::unique_ptr<BaseVideoConverter> Create(const DecodedPicture& picture,
                                                      int32_t outFormat, int32_t outWidth,
                                                      int32_t outHeight, int32_t flags,
                                                      const ColorDetails& color, int32_t threads,
                                                      int32_t degrees);

    int32_t ConvertFrame(AVFrame* input, AVFrame* output) override;
    bool IsSameColor(const ColorDetails& color) const override;
    bool IsSameThreadCount(int32_t count) const override;
    bool NeedsRebuild() const override;

    const int32_t rotation;

private:
    RotatedVideoConverter(const DecodedPicture& picture, int32_t outFormat, int32_t outWidth,
                          int32_t outHeight, int32_t degrees);

    // The format and size of the picture the turn reads.
    int32_t turnFormat_ = AV_PIX_FMT_NONE;
    int32_t turnWidth_ = 0;
    int32_t turnHeight_ = 0;
    std::unique_ptr<BaseVideoConverter> first_;
    std::unique_ptr<BaseVideoConverter> last_;
    StagedPicture beforeTurn_;
    StagedPicture afterTurn_;
};

}  // namespace framebridge
