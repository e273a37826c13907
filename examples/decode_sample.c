/* A tiny host: decodes the video stream of a file (the bundled sample by
 * default) into BGR24 images and prints what it decoded, with the frames'
 * presentation times. Uses only the public header.
 * Usage: decode_sample [file] */
#include <stdio.h>
#include <stdlib.h>

#include "framebridge.h"

/* One buffer for every image: the output keeps the first frame's size. */
static uint8_t* image;
static int32_t imageSize;

/* Receives and delivers every frame the decoder has ready; keeps the last
 * frame's time. */
static int32_t receive_all(void** decoder, int* frames, int64_t* lastPts) {
    int32_t result;
    while ((result = ReceiveFrame(decoder)) == FB_DECODE_OK) {
        FbFrameInfo frame = {0};
        frame.structSize = sizeof frame;
        if (GetFrameInfo(decoder, &frame) == FB_DECODE_OK) *lastPts = frame.pts;
        if (!image) {
            imageSize = GetOutBufferSize(decoder);
            image = imageSize > 0 ? malloc((size_t)imageSize) : NULL;
        }
        if (image && FillOutBufferChecked(decoder, image, imageSize) == FB_OUTPUT_OK) ++*frames;
    }
    return result;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : FRAMEBRIDGE_SAMPLE;
    void* reader = NULL;
    void* decoder = NULL;
    AvpStreamInfo stream = {0};
    AvpPacket packet = {0};
    const uint8_t* extradata = NULL;
    int32_t extradataSize = 0;
    int frames = 0, packets = 0, status = 1;
    int64_t lastPts = FB_NO_TIME;

    avpInitialize();
    int32_t result = avpOpen(path, &reader);
    if (result != FB_READER_OK) {
        fprintf(stderr, "%s: cannot open: %s\n", path, DescribeResult(FB_FAMILY_READER, result));
        return 1;
    }
    stream.structSize = sizeof stream;
    avpGetStreamInfo(reader, &stream);
    avpGetExtradata(reader, &extradata, &extradataSize);
    if (stream.codecCode == 0) {
        fprintf(stderr, "%s: no decoder for FFmpeg codec id %d\n", path, stream.codecId);
        goto done;
    }
    if (CreateEX(&decoder, stream.codecCode) != 0 ||
        SetExtradataBuffer(&decoder, extradata, extradataSize) != 0 ||
        SetOutFrameFormat(&decoder, 0, FB_PIXEL_CODE_BGR24, 0, 0) != 0) {
        fprintf(stderr, "%s: cannot open the decoder\n", path);
        goto done;
    }
    packet.structSize = sizeof packet;
    while ((result = avpReadNextVideoPacket(reader, &packet)) == FB_READER_OK) {
        ++packets;
        /* FB_DECODE_AGAIN: take the frames the decoder holds, then send the
         * same packet again. */
        while ((result = SendPacketWithTime(&decoder, packet.data, packet.size, packet.pts,
                                            packet.dts, packet.duration, packet.flags)) ==
               FB_DECODE_AGAIN)
            receive_all(&decoder, &frames, &lastPts);
        receive_all(&decoder, &frames, &lastPts);
    }
    if (result != FB_READER_READ_FAILED)
        fprintf(stderr, "%s: reading stopped: %s\n", path, DescribeResult(FB_FAMILY_READER, result));
    SendEndOfStream(&decoder);
    receive_all(&decoder, &frames, &lastPts);
    printf("%s: %d packets, %d frames of %dx%d at %d/%d fps, %.0f ms", path, packets, frames,
           GetOriginalWidth(&decoder), GetOriginalHeight(&decoder), stream.frameRateNum,
           stream.frameRateDen, stream.durationMs);
    if (lastPts != FB_NO_TIME)
        printf(", last frame shown at %.3f s", (double)lastPts * stream.timeBaseNum / stream.timeBaseDen);
    printf("\n");
    status = frames > 0 ? 0 : 1;
done:
    free(image);
    FreeDecoder(&decoder);
    avpClose(reader);
    return status;
}
