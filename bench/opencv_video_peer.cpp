// The OpenCV peer for exact frames: cv::VideoCapture's CAP_PROP_POS_FRAMES
// for each of the same random indices, timed, and each frame it returns
// checked against the library's exact frames of the index and its
// neighbours: a frame nearer to another index's picture counts as wrong.
// Threads are set by the caller through OPENCV_FFMPEG_CAPTURE_OPTIONS.
// Usage: fb_bench_opencv_video CLIP INDEX,INDEX,...
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "framebridge.h"

// The monotonic clock never jumps back when the system time is changed, so the difference of two
// calls is a true duration; 5 s and 250000000 ns give 5.25.
static double Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Averages the absolute byte differences: {10, 20} against {13, 18} gives (3 + 2) / 2 = 2.5. The
// size must not be zero, as it is the divisor.
static double MeanDifference(const uint8_t* a, const uint8_t* b, size_t size) {
    long long sum = 0;
    for (size_t i = 0; i < size; ++i) sum += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
    return static_cast<double>(sum) / static_cast<double>(size);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fb_bench_opencv_video CLIP INDEX,INDEX,...\n");
        return 2;
    }
    std::vector<int64_t> indices;
    // strtok cuts argv[2] up in place and skips empty items, so "5,,9" yields 5 and 9.
    for (char* item = std::strtok(argv[2], ","); item; item = std::strtok(nullptr, ","))
        indices.push_back(std::strtoll(item, nullptr, 10));

    cv::VideoCapture capture(argv[1], cv::CAP_FFMPEG);
    if (!capture.isOpened()) return 1;
    // One Mat per index keeps the pictures until the clock has stopped, so the checking below
    // stays out of the timing.
    std::vector<cv::Mat> frames(indices.size());
    const double start = Now();
    for (size_t k = 0; k < indices.size(); ++k) {
        capture.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(indices[k]));
        if (!capture.read(frames[k])) return 1;
    }
    const double seconds = Now() - start;

    void* video = nullptr;
    if (fbVideoOpen(argv[1], "threads=0", &video) != 0) return 1;
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    fbVideoGetStreamInfo(video, &info);
    const int64_t size = fbVideoBufferSize(video);
    constexpr int kReach = 4;
    std::vector<uint8_t> candidates(static_cast<size_t>(size) * (2 * kReach + 1));
    int wrong = 0, farthest = 0;
    for (size_t k = 0; k < indices.size(); ++k) {
        // The comparison walks both pictures by one flat offset, so the Mat must have no row
        // padding and exactly as many bytes as the library's frame, at 3 per pixel.
        if (!frames[k].isContinuous() || static_cast<int64_t>(frames[k].total() * 3) != size) return 1;
        std::vector<int64_t> near;
        // The window is cut at the clip's ends: index 2 of a 100-frame clip compares with 0 to 6,
        // seven of the nine slots.
        for (int64_t j = indices[k] - kReach; j <= indices[k] + kReach; ++j)
            if (j >= 0 && j < info.frameCount) near.push_back(j);
        if (fbVideoFramesAtIndices(video, near.data(), static_cast<int32_t>(near.size()),
                                   candidates.data(), size, nullptr) != 0)
            return 1;
        // Byte differences average at most 255, so the first candidate always replaces this start
        // value.
        double best = 1e9;
        int64_t nearest = -1;
        for (size_t n = 0; n < near.size(); ++n) {
            const double difference =
                MeanDifference(frames[k].data, candidates.data() + n * size, static_cast<size_t>(size));
            if (difference < best) {
                best = difference;
                nearest = near[n];
            }
        }
        if (nearest != indices[k]) {
            ++wrong;
            // A picture requested at 10 that matches 12 best is 2 off; only the largest such
            // distance is kept.
            farthest = std::max<int>(farthest, static_cast<int>(std::llabs(nearest - indices[k])));
        }
    }
    fbVideoClose(video);
    std::printf("opencv_s %.4f\nopencv_wrong %d\nopencv_farthest_off %d\n", seconds, wrong, farthest);
    return 0;
}
