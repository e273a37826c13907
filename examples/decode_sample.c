/* A tiny host: decodes the bundled sample's H.264 stream into BGR24 images
 * and prints what it decoded. Uses only the public header.
 * Usage: decode_sample [file.mp4] */
#include <stdio.h>
#include <stdlib.h>

#include "framebridge.h"

/* One buffer for every image: the output keeps the first frame's size. */
static uint8_t* image;
static int32_t imageSize;

static int receive_all(void** decoder, int* frames) {
    int32_t result;
    while ((result = ReceiveFrame(decoder)) == 0) {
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
    AvpFileInfo info;
    const uint8_t* extradata = NULL;
    int32_t extradataSize = 0;
    int frames = 0, packets = 0, status = 1;

    avpInitialize();
    int32_t result = avpOpen(path, &reader);
    if (result != 0) {
        fprintf(stderr, "%s: cannot open (%d)\n", path, result);
        return 1;
    }
    avpGetFileInfo(reader, &info);
    avpGetExtradata(reader, &extradata, &extradataSize);
    if (info.codecId != 27) {
        fprintf(stderr, "%s: not an H.264 stream (codec id %d)\n", path, info.codecId);
        goto done;
    }
    if (CreateEX(&decoder, FB_CODEC_H264) != 0 ||
        SetExtradataBuffer(&decoder, extradata, extradataSize) != 0) {
        fprintf(stderr, "%s: cannot open the decoder\n", path);
        goto done;
    }
    const uint8_t* data;
    int32_t size;
    double timeMs;
    while (avpReadNextVideoFrame(reader, &data, &size, &timeMs) == 0) {
        ++packets;
        if (SendPacket(&decoder, data, size) != 0) continue;
        receive_all(&decoder, &frames);
    }
    SendEndOfStream(&decoder);
    receive_all(&decoder, &frames);
    printf("%s: %d packets, %d frames of %dx%d, %.0f ms\n", path, packets, frames,
           GetOriginalWidth(&decoder), GetOriginalHeight(&decoder), info.durationMs);
    status = frames > 0 ? 0 : 1;
done:
    free(image);
    FreeDecoder(&decoder);
    avpClose(reader);
    return status;
}
