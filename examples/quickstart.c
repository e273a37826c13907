#include <stdio.h>
#include <stdlib.h>

#include "framebridge.h"

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "samples/sample.mp4";
    void* video = NULL;
    int32_t result = fbVideoOpen(path, "seek_mode=exact", &video); /* frame i: the i-th shown */
    if (result == FB_VIDEO_OK) {
        fbVideoSetOutput(video, FB_PIXEL_CODE_RGB24, 0, 0, 0); /* 0x0: the decoded size */
        int64_t size = fbVideoBufferSize(video);
        uint8_t* rgb = malloc((size_t)size);
        FbFrameInfo frame = {.structSize = sizeof frame};
        result = rgb ? fbVideoFrameAtTime(video, 2.5, rgb, size, &frame) : FB_VIDEO_NO_MEMORY;
        if (result == FB_VIDEO_OK)
            printf("%dx%d RGB shown at 2.5 s, top left pixel %d %d %d\n", frame.width, frame.height,
                   rgb[0], rgb[1], rgb[2]);
        free(rgb);
        fbVideoClose(video);
    }
    if (result != FB_VIDEO_OK)
        fprintf(stderr, "%s: %s\n", path, DescribeResult(FB_FAMILY_VIDEO, result));
    return result == FB_VIDEO_OK ? 0 : 1;
}
