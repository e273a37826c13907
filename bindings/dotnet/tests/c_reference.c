/* The C interface's own answers, for the C# tests to compare with: the
 * struct layout, the frames a reader and decoder deliver, the colour
 * converter's output and one frame as a PPM. Uses only the public header
 * (and libavutil's MD5 and image sizes).
 *   c_reference layout
 *   c_reference frames FILE PIXELCODE WIDTH HEIGHT [CUDADEVICE]
 *       one line per frame: pts width height md5-of-the-image
 *   c_reference two FILE FORMAT1 W1 H1 FORMAT2 W2 H2 CUDADEVICE
 *       one line per frame: md5-of-first md5-of-second (FillTwoOutBufferGpu)
 *   c_reference convert INFORMAT W H OUTCODE OW OH FLAGS
 *       md5 of Convert's output for the input pattern (i * 31 + 7) mod 256
 *   c_reference ppm FILE SECONDS OUT.ppm
 *       the frame displayed at SECONDS as RGB24 */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <libavutil/imgutils.h>
#include <libavutil/md5.h>

#include "framebridge.h"

/* Prints "Type.field offset": the # operator turns both arguments into text, which joins the
   format string beside it. */
#define FIELD(type, name) printf(#type "." #name " %zu\n", offsetof(type, name))

/* Each struct gives a line with its size, then one per listed field with its offset. The lists are
   kept by hand, so a field added to the public header shows up here only once it is added too. */
static void print_layout(void) {
    printf("AvpFileInfo %zu\n", sizeof(AvpFileInfo));
    FIELD(AvpFileInfo, codecId); FIELD(AvpFileInfo, durationMs);
    printf("AvpStreamInfo %zu\n", sizeof(AvpStreamInfo));
    FIELD(AvpStreamInfo, structSize); FIELD(AvpStreamInfo, codecId); FIELD(AvpStreamInfo, codecCode);
    FIELD(AvpStreamInfo, width); FIELD(AvpStreamInfo, height); FIELD(AvpStreamInfo, pixelFormat);
    FIELD(AvpStreamInfo, bitsPerSample); FIELD(AvpStreamInfo, sarNum); FIELD(AvpStreamInfo, sarDen);
    FIELD(AvpStreamInfo, frameRateNum); FIELD(AvpStreamInfo, frameRateDen);
    FIELD(AvpStreamInfo, timeBaseNum); FIELD(AvpStreamInfo, timeBaseDen); FIELD(AvpStreamInfo, rotation);
    FIELD(AvpStreamInfo, colorRange); FIELD(AvpStreamInfo, colorSpace); FIELD(AvpStreamInfo, colorPrimaries);
    FIELD(AvpStreamInfo, colorTransfer); FIELD(AvpStreamInfo, isSeekable); FIELD(AvpStreamInfo, frameCount);
    FIELD(AvpStreamInfo, startTime); FIELD(AvpStreamInfo, duration); FIELD(AvpStreamInfo, bitRate);
    FIELD(AvpStreamInfo, startTimeMs); FIELD(AvpStreamInfo, durationMs);
    FIELD(AvpStreamInfo, streamIndex); FIELD(AvpStreamInfo, videoIndex);
    printf("AvpPacket %zu\n", sizeof(AvpPacket));
    FIELD(AvpPacket, structSize); FIELD(AvpPacket, size); FIELD(AvpPacket, data); FIELD(AvpPacket, pts);
    FIELD(AvpPacket, dts); FIELD(AvpPacket, duration); FIELD(AvpPacket, ptsMs); FIELD(AvpPacket, dtsMs);
    FIELD(AvpPacket, isKeyframe); FIELD(AvpPacket, isCorrupt); FIELD(AvpPacket, flags);
    FIELD(AvpPacket, position); FIELD(AvpPacket, wallClockUs);
    printf("FbFrameInfo %zu\n", sizeof(FbFrameInfo));
    FIELD(FbFrameInfo, structSize); FIELD(FbFrameInfo, width); FIELD(FbFrameInfo, height);
    FIELD(FbFrameInfo, pixelFormat); FIELD(FbFrameInfo, pts); FIELD(FbFrameInfo, duration);
    FIELD(FbFrameInfo, isKeyframe); FIELD(FbFrameInfo, pictureType); FIELD(FbFrameInfo, interlaced);
    FIELD(FbFrameInfo, topFieldFirst); FIELD(FbFrameInfo, sarNum); FIELD(FbFrameInfo, sarDen);
    FIELD(FbFrameInfo, colorRange); FIELD(FbFrameInfo, colorSpace); FIELD(FbFrameInfo, colorPrimaries);
    FIELD(FbFrameInfo, colorTransfer); FIELD(FbFrameInfo, isCorrupt);
    printf("FbIoCallbacks %zu\n", sizeof(FbIoCallbacks));
    FIELD(FbIoCallbacks, structSize); FIELD(FbIoCallbacks, opaque); FIELD(FbIoCallbacks, read);
    FIELD(FbIoCallbacks, seek); FIELD(FbIoCallbacks, close);
    /* Two more FbFrameInfo fields, printed after FbIoCallbacks. Each line names its type, so the
       output stays unambiguous whatever the order. */
    FIELD(FbFrameInfo, framesDropped); FIELD(FbFrameInfo, reconnected);
    printf("AvpLiveStats %zu\n", sizeof(AvpLiveStats));
    FIELD(AvpLiveStats, structSize); FIELD(AvpLiveStats, width); FIELD(AvpLiveStats, height);
    FIELD(AvpLiveStats, sizeChanges); FIELD(AvpLiveStats, packets); FIELD(AvpLiveStats, bytes);
    FIELD(AvpLiveStats, packetsLost); FIELD(AvpLiveStats, pictures); FIELD(AvpLiveStats, latePictures);
    FIELD(AvpLiveStats, damagedPictures); FIELD(AvpLiveStats, droppedPictures);
    FIELD(AvpLiveStats, reconnects); FIELD(AvpLiveStats, bitRate); FIELD(AvpLiveStats, frameRate);
    FIELD(AvpLiveStats, firstSenderReportUs);
}

/* Prints 32 lowercase hex digits and no newline, so that "two" can put a pair on one line. */
static void print_md5(const uint8_t* bytes, size_t size) {
    uint8_t sum[16];
    av_md5_sum(sum, bytes, size);
    for (int i = 0; i < 16; ++i) printf("%02x", sum[i]);
}

/* What to do with each frame received, in display order. */
typedef struct Sink {
    const char* mode;       /* "frames", "two" or "ppm" */
    /* In "two" these are libavutil pixel format numbers, as the sizes come from
       av_image_get_buffer_size. In the other modes format1 is the code given to SetOutFrameFormat,
       and the second set is unused. */
    int32_t format1, width1, height1, format2, width2, height2;
    double seconds;         /* ppm: the time wanted */
    /* Borrowed from decode_file's stack, so valid only while that call runs. */
    AvpStreamInfo* stream;
    /* Owned by the sink: take_frame frees it when a later frame replaces it, and main frees the
       last one after writing it. */
    uint8_t* kept;          /* ppm: the frame displayed at `seconds` so far */
    int32_t keptSize, keptWidth, keptHeight;
    /* Once set it stays set and becomes decode_file's result, though the frames after it are still
       handled. */
    int failed;
} Sink;

/* Handles the frame just received; it has to run before the next ReceiveFrame, since everything is
   read from the decoder's current frame. */
static void take_frame(void** decoder, Sink* sink) {
    FbFrameInfo frame = {0};
    frame.structSize = sizeof frame;
    GetFrameInfo(decoder, &frame);
    if (!strcmp(sink->mode, "two")) {
        /* An alignment of 1 means rows without padding: RGB24 at width 5 takes 15 bytes a row, not
           16. The hash then covers pixels alone. */
        int size1 = av_image_get_buffer_size(sink->format1, sink->width1, sink->height1, 1);
        int size2 = av_image_get_buffer_size(sink->format2, sink->width2, sink->height2, 1);
        uint8_t* first = malloc(size1);
        uint8_t* second = malloc(size2);
        /* A failed fill prints no line for this frame; only the flag, and so the exit status,
           tells of it. */
        if (FillTwoOutBufferGpu(decoder, sink->format1, sink->width1, sink->height1, first, sink->format2,
                                sink->width2, sink->height2, second) != 0) {
            sink->failed = 1;
        } else {
            print_md5(first, size1);
            printf(" ");
            print_md5(second, size2);
            printf("\n");
        }
        free(first);
        free(second);
        return;
    }
    /* The size counts 64 bytes beyond the image, which are left out of the hash and of the kept
       picture. A 320 x 180 RGB24 image is 172800 bytes in a buffer of 172864. */
    int32_t size = GetOutBufferSize(decoder);
    uint8_t* buffer = malloc(size);
    /* The size is tested first, so a result too small to hold even the extra 64 bytes never
       reaches FillOutBuffer. */
    if (size < 64 || FillOutBuffer(decoder, buffer) != 0) {
        sink->failed = 1;
        free(buffer);
        return;
    }
    if (!strcmp(sink->mode, "frames")) {
        printf("%lld %d %d ", (long long)frame.pts, GetWidth(decoder), GetHeight(decoder));
        print_md5(buffer, size - 64);
        printf("\n");
        free(buffer);
        return;
    }
    /* Time base units to seconds: pts 45000 at 1/90000 is 0.5. The cast makes the whole sum
       floating point, so nothing is cut to an integer. A frame without a time gets -1, which the
       test below turns away. */
    double shown = frame.pts == FB_NO_TIME ? -1.0
                   : (double)frame.pts * sink->stream->timeBaseNum / sink->stream->timeBaseDen;
    /* Frames come in display order, so the last one not later than the wanted time is the one on
       screen then. At 25 frames a second and 0.1 s, the frames at 0, 0.04 and 0.08 are kept in
       turn and the one at 0.12 is freed. The buffer passes to the sink here. */
    if (shown >= 0.0 && shown <= sink->seconds) {
        free(sink->kept);
        sink->kept = buffer;
        sink->keptSize = size - 64;
        sink->keptWidth = GetWidth(decoder);
        sink->keptHeight = GetHeight(decoder);
    } else {
        free(buffer);
    }
}

/* Empties the decoder of the frames ready now. Any other result stops it, whether more input is
   needed, the stream is over or something failed. */
static void receive_all(void** decoder, Sink* sink) {
    while (ReceiveFrame(decoder) == FB_DECODE_OK) take_frame(decoder, sink);
}

/* Drives the whole clip through reader and decoder, handing each frame to the sink. Returns 0 only
   if the setup worked and no frame failed. A negative cudaDevice picks the CreateEX decoder. */
static int decode_file(const char* path, int cudaDevice, Sink* sink) {
    void* reader = NULL;
    void* decoder = NULL;
    AvpStreamInfo stream = {0};
    AvpPacket packet = {0};
    const uint8_t* extradata = NULL;
    int32_t extradataSize = 0;
    avpInitialize();
    if (avpOpen(path, &reader) != 0) return 1;
    stream.structSize = sizeof stream;
    packet.structSize = sizeof packet;
    avpGetStreamInfo(reader, &stream);
    avpGetExtradata(reader, &extradata, &extradataSize);
    sink->stream = &stream;
    int32_t created = cudaDevice < 0 ? CreateEX(&decoder, stream.codecCode)
                                     : CreateGpuCuda(&decoder, stream.codecCode, cudaDevice);
    /* The extradata goes in before the first packet, since some codecs keep there the headers
       needed to decode anything. */
    if (created != 0 || SetExtradataBuffer(&decoder, extradata, extradataSize) != 0) {
        avpClose(reader);
        FreeDecoder(&decoder);
        return 1;
    }
    /* Skipped for "two", which names both of its formats in every FillTwoOutBufferGpu call. */
    if (strcmp(sink->mode, "two"))
        SetOutFrameFormat(&decoder, 0, sink->format1, sink->width1, sink->height1);
    while (avpReadNextVideoPacket(reader, &packet) == FB_READER_OK) {
        /* FB_DECODE_AGAIN means the packet was not taken, so frames are drained to make room and
           the same packet is sent again; moving on would lose it. Any other result leaves the
           loop. */
        while (SendPacketWithTime(&decoder, packet.data, packet.size, packet.pts, packet.dts, packet.duration,
                                  packet.flags) == FB_DECODE_AGAIN)
            receive_all(&decoder, sink);
        receive_all(&decoder, sink);
    }
    /* Decoders hold frames back for reordering and threading. Without the end signal and the last
       drain, the clip's final frames would be missing. */
    SendEndOfStream(&decoder);
    receive_all(&decoder, sink);
    FreeDecoder(&decoder);
    avpClose(reader);
    return sink->failed;
}

/* Expects argv to start at INFORMAT. The input format is a libavutil number and the output a
   library code, which is why the two sizes come from different functions. */
static int convert_pattern(char** argv) {
    int32_t inFormat = atoi(argv[0]), width = atoi(argv[1]), height = atoi(argv[2]);
    int32_t outCode = atoi(argv[3]), outWidth = atoi(argv[4]), outHeight = atoi(argv[5]);
    int32_t flags = atoi(argv[6]);
    int inSize = av_image_get_buffer_size(inFormat, width, height, 1);
    int32_t outSize = CalculateBufferSize(outCode, outWidth, outHeight);
    /* The output has to be larger than the 64 extra bytes, or there would be no image left to
       hash. */
    if (inSize <= 0 || outSize <= 64) return 1;
    uint8_t* input = malloc(inSize);
    /* Zeroed, so bytes the converter might leave unwritten hash the same on every run. */
    uint8_t* output = calloc(1, outSize);
    /* Gives 7, 38, 69 and so on; i = 8 gives 255 and i = 9 wraps to 30. A caller can rebuild the
       same input without sharing a file. */
    for (int i = 0; i < inSize; ++i) input[i] = (uint8_t)(i * 31 + 7);
    void* converter = NULL;
    int status = 1;
    /* Convert runs only if the creation worked. Either failure leaves status at 1 and still
       reaches the clean-up below. */
    if (CreateColorConvertor(&converter, inFormat, width, height, outCode, outWidth, outHeight, flags) == 0 &&
        Convert(&converter, input, 0, output) == 0) {
        print_md5(output, outSize - 64);
        printf("\n");
        status = 0;
    }
    FreeColorConvertor(&converter);
    free(input);
    free(output);
    return status;
}

int main(int argc, char** argv) {
    Sink sink = {0};
    if (argc >= 2 && !strcmp(argv[1], "layout")) {
        print_layout();
        return 0;
    }
    if (argc >= 6 && !strcmp(argv[1], "frames")) {
        sink.mode = "frames";
        sink.format1 = atoi(argv[3]);
        sink.width1 = atoi(argv[4]);
        sink.height1 = atoi(argv[5]);
        /* Without a CUDADEVICE argument, -1 selects the decoder that uses no CUDA device. */
        return decode_file(argv[2], argc > 6 ? atoi(argv[6]) : -1, &sink);
    }
    if (argc == 10 && !strcmp(argv[1], "two")) {
        sink.mode = "two";
        sink.format1 = atoi(argv[3]);
        sink.width1 = atoi(argv[4]);
        sink.height1 = atoi(argv[5]);
        sink.format2 = atoi(argv[6]);
        sink.width2 = atoi(argv[7]);
        sink.height2 = atoi(argv[8]);
        return decode_file(argv[2], atoi(argv[9]), &sink);
    }
    if (argc == 9 && !strcmp(argv[1], "convert")) return convert_pattern(argv + 2);
    if (argc == 5 && !strcmp(argv[1], "ppm")) {
        sink.mode = "ppm";
        sink.format1 = FB_PIXEL_CODE_RGB24;
        sink.seconds = atof(argv[3]);
        /* Nothing is kept when SECONDS lies before the first frame's time, so that also returns 1,
           and before the output file is created. */
        if (decode_file(argv[2], -1, &sink) != 0 || !sink.kept) return 1;
        FILE* out = fopen(argv[4], "wb");
        if (!out) return 1;
        /* A binary PPM header: width, height and the largest sample value. The RGB bytes must
           follow its last newline directly. */
        fprintf(out, "P6\n%d %d\n255\n", sink.keptWidth, sink.keptHeight);
        fwrite(sink.kept, 1, sink.keptSize, out);
        free(sink.kept);
        /* fclose writes out what is still buffered, so a disk that fills up at that point is seen
           here. */
        return fclose(out) == 0 ? 0 : 1;
    }
    fprintf(stderr, "usage: see the comment at the top of c_reference.c\n");
    return 2;
}
