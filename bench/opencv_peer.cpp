// The OpenCV peer: cv::VideoCapture with its FFmpeg backend reading every
// frame as BGR, the way an OpenCV user decodes a file. Threads are set by the
// caller through OPENCV_FFMPEG_CAPTURE_OPTIONS ("threads;1").
#include <sys/resource.h>
#include <time.h>

#include <cstdio>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

static double Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fb_bench_opencv CLIP\n");
        return 2;
    }
    const double start = Now();
    cv::VideoCapture capture(argv[1], cv::CAP_FFMPEG);
    if (!capture.isOpened()) return 1;
    cv::Mat frame;
    long frames = 0;
    while (capture.read(frame)) ++frames;
    const double seconds = Now() - start;
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("{\"frames\": %ld, \"seconds\": %.6f, \"peak_rss_kib\": %ld}\n", frames, seconds,
                usage.ru_maxrss);
    return frames > 0 ? 0 : 1;
}
