/*
 * Fetches the frame at 2.5 s of a video and prints its dimensions; result carries the first
 * failure past the remaining steps to the error line and exit code.
 */
#include <stdio.h>
#include <stdlib.h>
#include "framebridge.h"

int main(int argc, char** argv) {
    void* video = NULL;
    FbFrameInfo frame = {.structSize = sizeof frame};
    int32_t result = fbVideoOpen(argc > 1 ? argv[1] : "samples/sample.mp4", NULL, &video);
    /* After a failed open, 1 stands in for the size, so the allocation and cleanup below need no
       separate path. */
    int64_t size = result == FB_VIDEO_OK ? fbVideoBufferSize(video) : 1; /* BGR24, decoded size */
    uint8_t* pixels = malloc((size_t)size);
    if (result == FB_VIDEO_OK) result = fbVideoFrameAtTime(video, 2.5, pixels, size, &frame);
    if (result == FB_VIDEO_OK) printf("%dx%d frame shown at 2.5 s\n", frame.width, frame.height);
    if (result != FB_VIDEO_OK) fprintf(stderr, "%s\n", DescribeResult(FB_FAMILY_VIDEO, result));
    free(pixels);
    fbVideoClose(video);
    return result != FB_VIDEO_OK;
}
