/* A camera host: decodes a live source's pictures through a video handle
 * that reconnects by itself (reconnect=1) when the source ends, fails or
 * stalls, and reports what the handle counted. Uses only the public header.
 * Usage: camera_reconnect URL [SECONDS] [OPTIONS]
 *   SECONDS  how long to run (default 10)
 *   OPTIONS  more of the open's "key=value;..." (default "rtsp_transport=tcp") */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "framebridge.h"

#if defined(_WIN32)
#include <windows.h>
static double now_seconds(void) { return (double)GetTickCount64() / 1000.0; }
#else
#include <time.h>
static double now_seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}
#endif

/* FFmpeg's and the library's lines, with any password in a URL masked. */
static void log_line(int32_t level, const char* line, void* user) {
    (void)user;
    if (level <= 24) fprintf(stderr, "log: %s\n", line);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: camera_reconnect URL [SECONDS] [OPTIONS]\n");
        return 2;
    }
    const char* url = argv[1];
    const double seconds = argc > 2 ? atof(argv[2]) : 10.0;
    const char* more = argc > 3 ? argv[3] : "rtsp_transport=tcp";
    /* A read that takes 2 s counts as a stall; the waits between tries grow
     * from 0.25 s to at most 2 s. */
    char options[1024];
    snprintf(options, sizeof options, "reconnect=1;reconnect_max_ms=2000;timeout_ms=2000;%s", more);
    const double end = now_seconds() + seconds;
    long pictures = 0, keyframes = 0, reconnected = 0;
    int status = 0;

    fbSetLogCallback(log_line, NULL);
    fbSetLogLevel(24); /* FFmpeg's warnings too: RTP losses, RTSP sequence errors */
    void* video = NULL;
    int32_t result = fbVideoOpen(url, options, &video);
    if (result != FB_VIDEO_OK) {
        fprintf(stderr, "%s: cannot open: result %d (%s)\n", url, result,
                DescribeResult(FB_FAMILY_VIDEO, result));
        fbSetLogCallback(NULL, NULL);
        return 1;
    }
    const int64_t size = fbVideoBufferSize(video); /* BGR24 at the decoded size */
    uint8_t* image = size > 0 ? (uint8_t*)malloc((size_t)size) : NULL;
    while (image && now_seconds() < end) {
        FbFrameInfo info;
        memset(&info, 0, sizeof info);
        info.structSize = sizeof info;
        result = fbVideoNextFrame(video, image, size, &info);
        if (result == FB_VIDEO_DEADLINE) continue; /* the camera is away: the handle keeps trying */
        if (result != FB_VIDEO_OK) {
            /* Not found, unauthorized, an unknown option: no retry mends it. */
            fprintf(stderr, "%s: ended: result %d (%s)\n", url, result,
                    DescribeResult(FB_FAMILY_VIDEO, result));
            status = 1;
            break;
        }
        ++pictures;
        keyframes += info.isKeyframe;
        if (info.reconnected) {
            ++reconnected;
            fprintf(stderr, "%s: reconnected\n", url);
        }
        /* The host's analysis of the picture in `image` goes here. */
    }
    AvpLiveStats stats;
    memset(&stats, 0, sizeof stats);
    stats.structSize = sizeof stats;
    fbVideoGetLiveStats(video, &stats);
    fbVideoClose(video);
    free(image);
    fbSetLogCallback(NULL, NULL);
    printf("%s: %ld pictures, %ld keyframes, %lld reconnects, %lld packets lost, %lld damaged\n",
           url, pictures, keyframes, (long long)stats.reconnects, (long long)stats.packetsLost,
           (long long)stats.damagedPictures);
    (void)reconnected;
    return status != 0 ? status : pictures > 0 ? 0 : 1;
}
