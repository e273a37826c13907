/* The C side of the Python package's benchmarks: the same jobs through the
 * video family directly, so the package's cost over C is measured.
 *   fb_video_loop all PATH            every frame, RGB24, into one buffer
 *   fb_video_loop open PATH           the open and close alone
 *   fb_video_loop indices PATH LIST   frames by index, one call each, in LIST's order
 *   fb_video_loop batch PATH LIST     the same frames in one fbVideoFramesAtIndices call
 * LIST is comma-separated. Prints one JSON line: frames, seconds and
 * cpu_seconds (open included), peak_rss_kib. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include "framebridge.h"

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static double CpuSeconds(void) {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec * 1e-6 +
           (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec * 1e-6;
}

static int64_t* ParseList(const char* text, int32_t* count) {
    int32_t n = 1;
    for (const char* c = text; *c; ++c) n += *c == ',';
    int64_t* list = malloc(sizeof(int64_t) * (size_t)n);
    if (!list) return NULL;
    char* end = NULL;
    for (int32_t i = 0; i < n; ++i, text = end + 1) list[i] = strtoll(text, &end, 10);
    *count = n;
    return list;
}

int main(int argc, char** argv) {
    if (argc < 3 || ((strcmp(argv[1], "indices") == 0 || strcmp(argv[1], "batch") == 0) &&
                     argc < 4)) {
        fprintf(stderr, "usage: fb_video_loop all|open|indices|batch PATH [LIST]\n");
        return 2;
    }
    const double start = Now(), startCpu = CpuSeconds();
    void* video = NULL;
    int32_t result = fbVideoOpen(argv[2], "threads=1", &video);
    if (result == 0) result = fbVideoSetOutput(video, FB_PIXEL_CODE_RGB24, 0, 0, 0);
    if (result != 0) {
        fprintf(stderr, "fb_video_loop: %s: %s\n", argv[2], DescribeResult(FB_FAMILY_VIDEO, result));
        return 1;
    }
    const int64_t frameBytes = fbVideoBufferSize(video);
    long frames = 0;
    if (strcmp(argv[1], "open") == 0) {
        /* nothing more */
    } else if (strcmp(argv[1], "all") == 0) {
        uint8_t* buffer = malloc((size_t)frameBytes);
        while (buffer && (result = fbVideoNextFrame(video, buffer, frameBytes, NULL)) == 0) ++frames;
        if (result == FB_VIDEO_OUT_OF_RANGE) result = 0;
        free(buffer);
    } else {
        int32_t count = 0;
        int64_t* list = ParseList(argv[3], &count);
        uint8_t* buffer = malloc((size_t)frameBytes * (size_t)count);
        if (!list || !buffer) {
            result = FB_VIDEO_NO_MEMORY;
        } else if (strcmp(argv[1], "batch") == 0) {
            result = fbVideoFramesAtIndices(video, list, count, buffer, frameBytes, NULL);
            frames = result == 0 ? count : 0;
        } else {
            for (int32_t i = 0; i < count && result == 0; ++i, ++frames)
                result = fbVideoFrameAtIndex(video, list[i], buffer + (int64_t)i * frameBytes,
                                             frameBytes, NULL);
        }
        free(buffer);
        free(list);
    }
    fbVideoClose(video);
    const double seconds = Now() - start, cpuSeconds = CpuSeconds() - startCpu;
    if (result != 0) {
        fprintf(stderr, "fb_video_loop: %s\n", DescribeResult(FB_FAMILY_VIDEO, result));
        return 1;
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("{\"frames\": %ld, \"seconds\": %.6f, \"cpu_seconds\": %.6f, \"peak_rss_kib\": %ld}\n",
           frames, seconds, cpuSeconds, usage.ru_maxrss);
    return 0;
}
