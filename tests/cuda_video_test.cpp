// The video family on a CUDA decoder (device=cuda:N), over the driver
// stand-in. The stand-in's pictures depend on the order pictures were
// submitted in, not only on the picture, so frames are told apart by their
// times: random access must reach the frames the software path reaches.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cuda_control.h"
#include "framebridge.h"
#include "image.h"
#include "media_file.h"

namespace {

class CudaVideo : public CudaTest {};

struct Delivered {
    std::vector<int64_t> pts;
    std::vector<std::string> sums;
    int32_t format = -1;  // of the first frame
};

Delivered FramesOf(const char* options, const std::vector<int64_t>& indices, bool batch) {
    Delivered delivered;
    void* video = nullptr;
    EXPECT_EQ(fbVideoOpen(FixturePath("h264_bframes.mp4").c_str(), options, &video), FB_VIDEO_OK);
    if (!video) return delivered;
    EXPECT_EQ(fbVideoSetOutput(video, FB_PIXEL_CODE_BGR24, 0, 0, 0), FB_VIDEO_OK);
    const int64_t size = fbVideoBufferSize(video);
    std::vector<uint8_t> images(size * indices.size());
    FbFrameInfo blank{};
    blank.structSize = sizeof blank;
    std::vector<FbFrameInfo> infos(indices.size(), blank);
    if (batch) {
        EXPECT_EQ(fbVideoFramesAtIndices(video, indices.data(), static_cast<int32_t>(indices.size()),
                                         images.data(), size, infos.data()),
                  FB_VIDEO_OK);
    } else {
        for (size_t k = 0; k < indices.size(); ++k)
            EXPECT_EQ(fbVideoFrameAtIndex(video, indices[k], images.data() + k * size, size,
                                          &infos[k]),
                      FB_VIDEO_OK);
    }
    for (size_t k = 0; k < indices.size(); ++k) {
        delivered.pts.push_back(infos[k].pts);
        delivered.sums.push_back(Md5Hex(images.data() + k * size, size));
    }
    delivered.format = infos.front().pixelFormat;
    EXPECT_EQ(fbVideoClose(video), FB_VIDEO_OK);
    return delivered;
}

TEST_F(CudaVideo, RandomIndicesReachTheSoftwareFrames) {
    std::mt19937 random(21);
    std::uniform_int_distribution<int64_t> pick(0, 49);
    std::vector<int64_t> indices(12);
    for (int64_t& index : indices) index = pick(random);
    indices.push_back(indices.front());  // a repeat: a CUDA picture is delivered once, then copied
    const Delivered software = FramesOf(nullptr, indices, false);
    for (bool batch : {false, true}) {
        const Delivered cuda = FramesOf("device=cuda:0", indices, batch);
        EXPECT_EQ(cuda.pts, software.pts) << "batch " << batch;
        ASSERT_EQ(cuda.sums.size(), indices.size());
        if (batch) {
            EXPECT_EQ(cuda.sums.back(), cuda.sums.front());
        }
        EXPECT_EQ(cuda.format, 117) << "decoded on the CPU";  // AV_PIX_FMT_CUDA
    }
}

TEST_F(CudaVideo, AMissingDeviceFailsTheOpen) {
    void* video = nullptr;
    EXPECT_EQ(fbVideoOpen(FixturePath("h264_bframes.mp4").c_str(), "device=cuda:3", &video),
              FB_VIDEO_NO_DEVICE);
    EXPECT_EQ(video, nullptr);
}

}  // namespace
