/* Built against an installed framebridge: opens a file, decodes its first
 * frame and delivers it as BGR24. Usage: consumer FILE */
#include <stdio.h>
#include <stdlib.h>

#include <framebridge.h>

/* Feeds the file's extradata and then its packets to an H.264 decoder until one frame comes out,
   and copies that frame into a buffer sized by the library. `status` starts at 1 and becomes 0
   only after the copy succeeds, so the exit code is 0 for a delivered frame, 1 for a failure and 2
   for wrong usage. */
int main(int argc, char** argv) {
    void* reader = NULL;
    void* decoder = NULL;
    const uint8_t* extradata = NULL;
    const uint8_t* data = NULL;
    int32_t extradataSize = 0, size = 0, result, status = 1;
    double timeMs = 0;
    uint8_t* buffer = NULL;

    if (argc != 2) {
        fprintf(stderr, "usage: consumer FILE\n");
        return 2;
    }
    avpInitialize();
    result = avpOpen(argv[1], &reader);
    if (result != 0) {
        fprintf(stderr, "%s: %s\n", argv[1], DescribeResult(FB_FAMILY_READER, result));
        return 1;
    }
    avpGetExtradata(reader, &extradata, &extradataSize);
    if (CreateEX(&decoder, FB_CODEC_H264) != 0 ||
        SetExtradataBuffer(&decoder, extradata, extradataSize) != 0)
        goto done;
    SetOutFrameFormat(&decoder, 0, FB_PIXEL_CODE_BGR24, 0, 0);
    /* A refused packet is skipped, and a packet that yields no frame yet just leads to the next
       one. The loop also ends when reading fails, possibly without a frame, so the width is
       checked before a buffer is sized. */
    while (avpReadNextVideoFrame(reader, &data, &size, &timeMs) == 0) {
        if (SendPacket(&decoder, data, size) != 0) continue;
        if (ReceiveFrame(&decoder) == 0) break;
    }
    if (GetOriginalWidth(&decoder) <= 0) goto done;
    buffer = malloc((size_t)GetOutBufferSize(&decoder));
    if (buffer && (result = FillOutBuffer(&decoder, buffer)) == 0) {
        printf("first frame %dx%d delivered as BGR24\n", GetWidth(&decoder), GetHeight(&decoder));
        status = 0;
    } else if (buffer) {
        fprintf(stderr, "%s: %s\n", argv[1], DescribeResult(FB_FAMILY_OUTPUT, result));
    }
done:
    free(buffer);
    FreeDecoder(&decoder);
    avpClose(reader);
    return status;
}
