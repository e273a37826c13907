/* A tiny host: fetches exact frames of a file (the bundled sample by default)
 * by index and by time, and prints each frame's presentation time and the
 * average of its first row. Uses only the public header.
 * Usage: frames_at [file] */
#include <stdio.h>
#include <stdlib.h>

#include "framebridge.h"

static void print_frame(const char* asked, const AvpStreamInfo* stream, const FbFrameInfo* frame,
                        const uint8_t* image, int32_t width) {
    long sum = 0;
    for (int32_t x = 0; x < width * 3; ++x) sum += image[x];
    if (frame->pts == FB_NO_TIME)
        printf("%s: pts unknown, first row %ld\n", asked, sum / (width * 3));
    else
        printf("%s: pts %lld (%.3f s), first row %ld\n", asked, (long long)frame->pts,
               (double)frame->pts * stream->timeBaseNum / stream->timeBaseDen, sum / (width * 3));
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : FRAMEBRIDGE_SAMPLE;
    void* video = NULL;
    AvpStreamInfo stream = {0};
    FbFrameInfo frame = {0};
    int status = 1;

    /* Exact mode (the default) scans the packets once: every index and time
     * below names exactly one frame. */
    int32_t result = fbVideoOpen(path, "seek_mode=exact;threads=0", &video);
    if (result != FB_VIDEO_OK) {
        fprintf(stderr, "%s: cannot open: %s\n", path, DescribeResult(FB_FAMILY_VIDEO, result));
        return 1;
    }
    stream.structSize = sizeof stream;
    fbVideoGetStreamInfo(video, &stream);
    printf("%s: %lld frames of %dx%d\n", path, (long long)stream.frameCount, stream.width,
           stream.height);

    /* RGB24 at a quarter of the size; fbVideoBufferSize says how much room a frame needs. */
    result = fbVideoSetOutput(video, FB_PIXEL_CODE_RGB24, stream.width / 2, stream.height / 2, 0);
    const int64_t size = fbVideoBufferSize(video);
    int64_t indices[4] = {stream.frameCount - 1, 0, stream.frameCount / 2, 0};
    uint8_t* images = result == FB_VIDEO_OK && size > 0 ? malloc((size_t)size * 4) : NULL;
    if (!images) goto done;
    frame.structSize = sizeof frame;

    /* One frame by index, one by time. */
    result = fbVideoFrameAtIndex(video, stream.frameCount / 3, images, size, &frame);
    if (result != FB_VIDEO_OK) goto failed;
    print_frame("index 1/3", &stream, &frame, images, stream.width / 2);
    const double start = stream.startTime == FB_NO_TIME ? 0.0 : stream.startTimeMs / 1000.0;
    result = fbVideoFrameAtTime(video, start + 1.0, images, size, &frame);
    if (result != FB_VIDEO_OK) goto failed;
    print_frame("1 s in", &stream, &frame, images, stream.width / 2);

    /* Sequential reading continues after the frame delivered last. */
    result = fbVideoNextFrame(video, images, size, &frame);
    if (result != FB_VIDEO_OK) goto failed;
    print_frame("next", &stream, &frame, images, stream.width / 2);

    /* A batch in any order, with a repeat: frame k lands at images + k * size. */
    FbFrameInfo infos[4];
    for (int k = 0; k < 4; ++k) infos[k].structSize = sizeof infos[k];
    result = fbVideoFramesAtIndices(video, indices, 4, images, size, infos);
    if (result != FB_VIDEO_OK) goto failed;
    for (int k = 0; k < 4; ++k) {
        char asked[32];
        snprintf(asked, sizeof asked, "batch index %lld", (long long)indices[k]);
        print_frame(asked, &stream, &infos[k], images + k * size, stream.width / 2);
    }

    status = 0;
    goto done;

failed:
    fprintf(stderr, "%s: %s\n", path, DescribeResult(FB_FAMILY_VIDEO, result));
done:
    free(images);
    fbVideoClose(video);
    return status;
}
