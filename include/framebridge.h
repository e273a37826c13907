/*
 * framebridge: read, decode and deliver compressed video through FFmpeg 5.1, behind a flat C
 * interface. Conventions every function keeps:
 * Handles are made by the library and released by their free or close function. A decoder or
 *   colour converter handle is a host variable whose ADDRESS (void**) every call takes (create
 *   writes it, free sets it back to NULL); a reader or video handle (void*) is passed by value.
 *   A NULL handle (address) or NULL output gets the family's empty-handle or bad-argument code
 *   with nothing written (the reader's opens answer FB_READER_CANNOT_OPEN).
 * Ownership: host buffers are borrowed for one call, a memory block given to an open until the
 *   close; bytes and planes the library hands out (avpReadNextVideoFrame,
 *   GetDecoderBackBufferUnsafe) stay valid until the next call on the same handle.
 * Versioned structs (AvpStreamInfo, AvpPacket, FbFrameInfo, AvpLiveStats) start with structSize,
 *   the sizeof the host was compiled with; only members wholly within it are written, and one
 *   below the first version (AvpPacket: FB_AVP_PACKET_SIZE_V1; AvpStreamInfo:
 *   FB_AVP_STREAM_INFO_SIZE_V1; FbFrameInfo: FB_FRAME_INFO_SIZE_V1; FbIoCallbacks and the
 *   others: this header's size) gets the function's bad-argument code.
 * Results: a status is 0 for success, else a negative code of one family (FB_FAMILY_*); each
 *   function's "Returns:" line names what it answers, and DescribeResult gives each code's text.
 * Threads: one handle is used by one thread at a time (the interrupt functions excepted), and
 *   different handles may be used on different threads at once. The library starts no thread
 *   of its own except in the mode a host opts into (a video handle's newest_frame=1), and
 *   FFmpeg's decoding and scaling threads where the thread counts ask for them.
 * Each family lists its first functions, then those added later ("Added to ...").
 */
#ifndef FRAMEBRIDGE_H
#define FRAMEBRIDGE_H

#include <stdint.h>

/* The one platform detail of this header. */
/* clang-format off */
#if defined(_WIN32)
#  if defined(FRAMEBRIDGE_BUILDING_LIBRARY)
#    define FRAMEBRIDGE_API __declspec(dllexport)
#  elif defined(FRAMEBRIDGE_STATIC)
     /* linked with the library's objects, not through the DLL */
#    define FRAMEBRIDGE_API
#  else
#    define FRAMEBRIDGE_API __declspec(dllimport)
#  endif
#else
#  define FRAMEBRIDGE_API __attribute__((visibility("default")))
#endif
/* clang-format on */

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; GetLibraryVersion gives the library's. */
#define FB_VERSION_MAJOR 0
#define FB_VERSION_MINOR 4
#define FB_VERSION_PATCH 0
/* As GetLibraryVersion answers it: major * 10000 + minor * 100 + patch. */
#define FB_VERSION_NUMBER (FB_VERSION_MAJOR * 10000 + FB_VERSION_MINOR * 100 + FB_VERSION_PATCH)

/* ------------------------------------------------------------------------ */
/* Codes and times the families share                                        */
/* ------------------------------------------------------------------------ */

/* Codec codes (CreateEX, CreateGpuCuda, IsGpuCudaSupported). Not FFmpeg's
 * numbers: translate avpGetFileInfo's codecId before use. */
#define FB_CODEC_MJPEG 8
#define FB_CODEC_MPEG4 13
#define FB_CODEC_H264 28
#define FB_CODEC_MXPEG 147
#define FB_CODEC_HEVC 1211250229 /* 'H','2','6','5' */

/* Pixel format codes (SetOutFrameFormat, CalculateBufferSize, ...). The
 * output functions take these CODES; everything the library reports is
 * FFmpeg's own AVPixelFormat number (so GetOutPixelFormat answers 26 after
 * code 28). */
#define FB_PIXEL_CODE_YUV420P 0
#define FB_PIXEL_CODE_RGB24 2
#define FB_PIXEL_CODE_BGR24 3
#define FB_PIXEL_CODE_YUV422P 4
#define FB_PIXEL_CODE_YUV444P 5
#define FB_PIXEL_CODE_YUV411P 7
#define FB_PIXEL_CODE_GRAY8 8
#define FB_PIXEL_CODE_ARGB 27
#define FB_PIXEL_CODE_RGBA 28
#define FB_PIXEL_CODE_ABGR 29
#define FB_PIXEL_CODE_BGRA 30
/* Deeper than 8 bits, little-endian samples: FFmpeg's own numbers, except
 * GRAY16LE, whose number (30) is BGRA's code and which is named 1000 above
 * it. Samples are 16-bit unsigned integers (10 significant bits in the low
 * bits for YUV420P10LE, in the high bits for P010LE; 16 for the others) and
 * 32-bit floats for GBRPF32LE (planes G, B, R; 0.0 black to 1.0 white). */
#define FB_PIXEL_CODE_RGB48LE 35
#define FB_PIXEL_CODE_YUV444P16LE 49
#define FB_PIXEL_CODE_BGR48LE 58
#define FB_PIXEL_CODE_YUV420P10LE 62
#define FB_PIXEL_CODE_RGBA64LE 105
#define FB_PIXEL_CODE_P010LE 159
#define FB_PIXEL_CODE_GBRPF32LE 176
#define FB_PIXEL_CODE_GRAY16LE 1030

/* fbVideoSetRotation's angle for the stream's own rotation
 * (AvpStreamInfo.rotation). */
#define FB_ROTATE_AUTO (-1)

/* A timestamp that is not known. Times in double milliseconds are NaN when
 * not known. */
#define FB_NO_TIME INT64_MIN

/* ------------------------------------------------------------------------ */
/* Result codes, by family.                                                  */
/*                                                                           */
/* Each family's codes are plain #defines (usable in #if and switch), and    */
/* FB_<FAMILY>_RESULTS(X) lists every one of them once, with the text        */
/* DescribeResult gives it: X(NAME, "text"). Within a family every number    */
/* has one name. The reader's additions and the video family (and families   */
/* added later) share numbers: one condition, one number, one name after     */
/* the prefix (FB_READER_NOT_FOUND == FB_VIDEO_NOT_FOUND == -9); a condition */
/* only one family has takes a number no other family uses for another.      */
/* ------------------------------------------------------------------------ */

/* clang-format off */
/* Decoding family: SendPacket, ReceiveFrame, SendEndOfStream, FlushDecoder. */
#define FB_DECODE_OK 0
#define FB_DECODE_ERROR (-1)          /* other failure (copy or FFmpeg) */
#define FB_DECODE_END_OF_STREAM (-2)  /* drained: no more frames / no more input */
#define FB_DECODE_INVALID (-3)        /* invalid argument, or decoder never opened */
#define FB_DECODE_AGAIN (-4)          /* receive frames first / send more packets */
#define FB_DECODE_INVALID_DATA (-5)   /* invalid data; on a CUDA decoder also: stopped */

#define FB_DECODE_RESULTS(X)                                                              \
    X(FB_DECODE_OK, "success")                                                            \
    X(FB_DECODE_ERROR, "decoding failed: empty handle, bad arguments, the packet copy "   \
                       "could not be made, or FFmpeg failed")                             \
    X(FB_DECODE_END_OF_STREAM, "end of stream: the decoder is drained (no more frames) "  \
                               "or draining (no more input)")                             \
    X(FB_DECODE_INVALID, "invalid argument (such as an empty packet), or the decoder "    \
                         "was never opened")                                              \
    X(FB_DECODE_AGAIN, "try again: receive frames before sending this packet again, or "  \
                       "send more packets before receiving")                              \
    X(FB_DECODE_INVALID_DATA, "invalid data in the packet, or a CUDA decoder that has "   \
                              "stopped for good")

/* Planes family: GetDecoderBackBufferUnsafe. */
#define FB_PLANES_OK 0
#define FB_PLANES_NO_FRAME (-1)       /* empty handle, a NULL output, or no frame yet */
#define FB_PLANES_IN_GPU_MEMORY (-5)  /* a CUDA decoder: its pictures lie in GPU memory */

#define FB_PLANES_RESULTS(X)                                                              \
    X(FB_PLANES_OK, "success")                                                            \
    X(FB_PLANES_NO_FRAME, "no planes to give: an empty handle, a NULL output, or no "     \
                          "frame received yet")                                           \
    X(FB_PLANES_IN_GPU_MEMORY, "the decoder is a CUDA decoder: its pictures lie in GPU "  \
                               "memory (deliver them with FillOutBuffer)")

/* Output family: SetOutFrameFormat, SetOutputThreadCount, FillOutBuffer,
 * FillOutBufferChecked, FillTwoOutBufferGpu. */
#define FB_OUTPUT_OK 0
#define FB_OUTPUT_NO_FRAME (-1)          /* no frame yet, conversion failed, empty handle */
#define FB_OUTPUT_NOT_CUDA_FRAME (-2)    /* the frame is not a CUDA frame / already delivered */
#define FB_OUTPUT_EMPTY_HANDLE (-3)      /* no decoder in the handle */
#define FB_OUTPUT_BAD_ARGUMENT (-4)      /* SetOutputThreadCount: count out of range */
#define FB_OUTPUT_BAD_BUFFER (-5)        /* the (first) output cannot be laid out in its buffer */
#define FB_OUTPUT_BAD_SECOND_BUFFER (-6) /* the second output cannot be laid out */

#define FB_OUTPUT_RESULTS(X)                                                              \
    X(FB_OUTPUT_OK, "success")                                                            \
    X(FB_OUTPUT_NO_FRAME, "no frame to deliver (none received yet, or the frame is "      \
                          "empty), the conversion failed, or (SetOutFrameFormat) an "     \
                          "empty handle")                                                 \
    X(FB_OUTPUT_NOT_CUDA_FRAME, "the frame is not a CUDA frame, or it has already been "  \
                                "delivered")                                              \
    X(FB_OUTPUT_EMPTY_HANDLE, "empty handle: no decoder in the handle")                   \
    X(FB_OUTPUT_BAD_ARGUMENT, "bad argument: a thread count outside 0 ... 64, a rotation " \
                              "other than 0, 90, 180, 270, a crop rectangle that does "   \
                              "not fit, or a colour space or range FFmpeg does not "      \
                              "define")                                                   \
    X(FB_OUTPUT_BAD_BUFFER, "the output image cannot be laid out in the buffer (NULL "    \
                            "buffer, bad format or size)")                                \
    X(FB_OUTPUT_BAD_SECOND_BUFFER, "the second output image cannot be laid out in its "   \
                                   "buffer (NULL buffer, bad format or size)")

/* Colour converter family: Convert, SetColorConvertorThreadCount. */
#define FB_CONVERT_OK 0
#define FB_CONVERT_FAILED (-1)        /* no scaler context, bad image, or libswscale failed */
#define FB_CONVERT_EMPTY_HANDLE (-3)
#define FB_CONVERT_BAD_ARGUMENT (-4)  /* SetColorConvertorThreadCount: count out of range */

#define FB_CONVERT_RESULTS(X)                                                             \
    X(FB_CONVERT_OK, "success")                                                           \
    X(FB_CONVERT_FAILED, "conversion failed: no scaler for these settings, a NULL image " \
                         "or buffer, or libswscale failed")                               \
    X(FB_CONVERT_EMPTY_HANDLE, "empty handle: no colour converter in the handle")         \
    X(FB_CONVERT_BAD_ARGUMENT, "bad argument: a thread count outside 0 ... 64, or a crop "  \
                               "rectangle outside the image")

/* Media reader family: the avp functions. -1 ... -6 are the first reader
 * functions' own codes; the additions' codes from -7 on are the video
 * family's numbers for the same conditions. */
#define FB_READER_OK 0
#define FB_READER_OUT_OF_RANGE (-1)   /* seek position outside 0 ... duration */
#define FB_READER_SEEK_FAILED (-2)    /* the keyframe search failed or gave up */
#define FB_READER_READ_FAILED (-3)    /* end of stream, read error or deadline */
#define FB_READER_NO_MEMORY (-4)
#define FB_READER_NULL_HANDLE (-5)
#define FB_READER_CANNOT_OPEN (-6)    /* not a video container, bad argument, or deadline */
/* Only from avpReadNextVideoPacket; the older reader functions answer
 * FB_READER_READ_FAILED. */
#define FB_READER_READ_ERROR (-7)     /* the source failed (a broken connection, an I/O error) */
#define FB_READER_DEADLINE (-8)       /* a call reached the reader's deadline, or avpInterrupt */
/* Only from avpOpenWithOptions and avpOpenMemoryWithOptions, which also
 * answer FB_READER_DEADLINE for an open that reached its deadline; avpOpen,
 * avpOpenWithTimeout and avpOpenMemory keep FB_READER_CANNOT_OPEN for all of
 * these. */
#define FB_READER_NOT_FOUND (-9)      /* no such file; HTTP or RTSP 404 */
#define FB_READER_UNREACHABLE (-10)   /* connection refused, host unknown or unreachable */
#define FB_READER_UNAUTHORIZED (-11)  /* HTTP or RTSP 401 or 403 */
#define FB_READER_NOT_MEDIA (-12)     /* the bytes are no media container FFmpeg knows */
#define FB_READER_NO_VIDEO (-13)      /* no video stream with usable codec parameters */
#define FB_READER_UNKNOWN_OPTION (-14) /* an option neither the library nor FFmpeg takes */
#define FB_READER_NOT_A_FILE (-15)    /* the path names a directory or another non-file */
/* Only from avpReadNextVideoPacket (and the options opens' first reads). */
#define FB_READER_PACKET_TOO_LARGE (-16) /* a packet above max_packet_bytes */
#define FB_READER_NO_VIDEO_DATA (-17) /* the session was set up, but no video came in time */
/* avpGetStreamInfo, avpReadNextVideoPacket: a NULL or too-small struct. */
#define FB_READER_BAD_ARGUMENT (-18)
/* -19 ... -25 are the video family's own conditions: the reader's next
 * shared condition takes the video family's number. */
#define FB_READER_NO_SUCH_STREAM (-26) /* stream=N names a video stream the source lacks */

#define FB_READER_RESULTS(X)                                                              \
    X(FB_READER_OK, "success")                                                            \
    X(FB_READER_OUT_OF_RANGE, "seek position outside 0 ... the duration (or not a "       \
                              "number)")                                                  \
    X(FB_READER_SEEK_FAILED, "seek failed: no keyframe at or before the position, a "     \
                             "seek failed, or the search gave up")                        \
    X(FB_READER_READ_FAILED, "read failed: end of stream, a read error, or the deadline " \
                             "passed")                                                    \
    X(FB_READER_NO_MEMORY, "out of memory")                                               \
    X(FB_READER_NULL_HANDLE, "NULL reader handle")                                        \
    X(FB_READER_CANNOT_OPEN, "cannot open as a video container: missing or unreadable "   \
                             "source, not a media container, no video stream, bad "       \
                             "argument, or the deadline passed")                          \
    X(FB_READER_READ_ERROR, "read error: the source failed (a broken connection or an "   \
                            "I/O error)")                                                 \
    X(FB_READER_DEADLINE, "deadline: the call took the reader's whole timeout, or the "   \
                          "reader was interrupted (avpInterrupt)")                        \
    X(FB_READER_NOT_FOUND, "not found: no such file, or the server answered 404")         \
    X(FB_READER_UNREACHABLE, "unreachable: the connection was refused, or the host is "   \
                             "unknown or cannot be reached")                              \
    X(FB_READER_UNAUTHORIZED, "unauthorized: the server answered 401 or 403, or the "     \
                              "file may not be read")                                     \
    X(FB_READER_NOT_MEDIA, "not a media container FFmpeg knows")                          \
    X(FB_READER_NO_VIDEO, "no usable video stream: none, or none whose codec parameters " \
                          "probing could establish")                                      \
    X(FB_READER_UNKNOWN_OPTION, "unknown option: neither the library nor FFmpeg takes "   \
                                "it (the diagnostic line names it)")                      \
    X(FB_READER_NOT_A_FILE, "not a file: the path names a directory or another non-file") \
    X(FB_READER_PACKET_TOO_LARGE, "packet too large: a packet is above max_packet_bytes") \
    X(FB_READER_NO_VIDEO_DATA, "no video data: the source was set up but sent no video "  \
                               "before the deadline")                                     \
    X(FB_READER_BAD_ARGUMENT, "bad argument: a NULL or too small struct (structSize)")  \
    X(FB_READER_NO_SUCH_STREAM, "no such stream: the source has no video stream of the " \
                                "number stream=N asks for")

/* Video family: the fbVideo functions, and fbMaskCredentials. The numbers
 * of the conditions the reader shares are the reader's. */
#define FB_VIDEO_OK 0
#define FB_VIDEO_OUT_OF_RANGE (-1)      /* index or time outside the video, or the end */
#define FB_VIDEO_NO_MEMORY (-4)
#define FB_VIDEO_NULL_HANDLE (-5)
#define FB_VIDEO_CANNOT_OPEN (-6)       /* not a video, no decoder for it, or no device */
#define FB_VIDEO_READ_ERROR (-7)        /* the source failed while reading */
#define FB_VIDEO_DEADLINE (-8)          /* a call reached its deadline, or fbVideoInterrupt */
#define FB_VIDEO_NOT_FOUND (-9)         /* no such file; HTTP or RTSP 404 */
#define FB_VIDEO_UNREACHABLE (-10)      /* connection refused, host unknown or unreachable */
#define FB_VIDEO_UNAUTHORIZED (-11)     /* HTTP or RTSP 401 or 403 */
#define FB_VIDEO_NOT_MEDIA (-12)        /* the bytes are no media container FFmpeg knows */
#define FB_VIDEO_NO_VIDEO (-13)         /* no video stream with usable codec parameters */
#define FB_VIDEO_UNKNOWN_OPTION (-14)   /* an option neither the library nor FFmpeg takes */
#define FB_VIDEO_NOT_A_FILE (-15)       /* the path names a directory or another non-file */
#define FB_VIDEO_PACKET_TOO_LARGE (-16) /* a packet above max_packet_bytes */
#define FB_VIDEO_NO_VIDEO_DATA (-17)    /* the session was set up, but no video came in time */
#define FB_VIDEO_BAD_ARGUMENT (-18)     /* NULL or invalid argument, malformed options */
/* The video family's own conditions. */
#define FB_VIDEO_BUFFER_TOO_SMALL (-19) /* bufferSize or frameStride below fbVideoBufferSize */
#define FB_VIDEO_DECODE_FAILED (-20)    /* the frame could not be decoded */
#define FB_VIDEO_NO_DEVICE (-21)        /* the device asked for (cuda:N) is unavailable */
#define FB_VIDEO_NO_TIMES (-22)         /* time access: the stream's frames carry no times */
#define FB_VIDEO_NOT_SEEKABLE (-23)     /* the source cannot seek back to the frame */
#define FB_VIDEO_DAMAGED_FRAME (-24)    /* the frame at this index does not decode */
#define FB_VIDEO_INDEX_TOO_LARGE (-25)  /* the exact index would pass max_index_bytes */
#define FB_VIDEO_NO_SUCH_STREAM (-26)   /* stream=N names a video stream the source lacks */

#define FB_VIDEO_RESULTS(X)                                                               \
    X(FB_VIDEO_OK, "success")                                                             \
    X(FB_VIDEO_OUT_OF_RANGE, "out of range: the index or time lies outside the video, "   \
                             "the end was reached, or the source cannot be positioned")   \
    X(FB_VIDEO_NO_MEMORY, "out of memory")                                                \
    X(FB_VIDEO_NULL_HANDLE, "NULL video handle")                                          \
    X(FB_VIDEO_CANNOT_OPEN, "cannot open the video: missing or unreadable source, no "    \
                            "video stream, no decoder or device for it, or no frame in "  \
                            "it")                                                         \
    X(FB_VIDEO_READ_ERROR, "read error: the source failed (a broken connection or an "    \
                           "I/O error)")                                                  \
    X(FB_VIDEO_DEADLINE, "deadline: the call took the video's whole timeout, or the "     \
                         "video was interrupted (fbVideoInterrupt)")                      \
    X(FB_VIDEO_NOT_FOUND, "not found: no such file, or the server answered 404")          \
    X(FB_VIDEO_UNREACHABLE, "unreachable: the connection was refused, or the host is "    \
                            "unknown or cannot be reached")                               \
    X(FB_VIDEO_UNAUTHORIZED, "unauthorized: the server answered 401 or 403, or the file " \
                             "may not be read")                                           \
    X(FB_VIDEO_NOT_MEDIA, "not a media container FFmpeg knows")                           \
    X(FB_VIDEO_NO_VIDEO, "no usable video stream: none, or none whose codec parameters "  \
                         "probing could establish")                                       \
    X(FB_VIDEO_UNKNOWN_OPTION, "unknown option: neither the library nor FFmpeg takes it " \
                               "(the diagnostic line names it)")                          \
    X(FB_VIDEO_NOT_A_FILE, "not a file: the path names a directory or another non-file")  \
    X(FB_VIDEO_PACKET_TOO_LARGE, "packet too large: a packet is above max_packet_bytes")  \
    X(FB_VIDEO_NO_VIDEO_DATA, "no video data: the source was set up but sent no video "   \
                              "before the deadline")                                      \
    X(FB_VIDEO_BAD_ARGUMENT, "bad argument: a NULL pointer, a too small struct "          \
                             "(structSize), an invalid value, or malformed options")      \
    X(FB_VIDEO_BUFFER_TOO_SMALL, "buffer too small: the size or frame stride is below "   \
                                 "fbVideoBufferSize")                                     \
    X(FB_VIDEO_DECODE_FAILED, "the frame could not be decoded or converted")              \
    X(FB_VIDEO_NO_DEVICE, "device unavailable: the device asked for (cuda:N) has no "     \
                          "driver or no such GPU")                                        \
    X(FB_VIDEO_NO_TIMES, "time access not supported for this stream: its frames carry "  \
                         "no presentation times")                                         \
    X(FB_VIDEO_NOT_SEEKABLE, "the source cannot seek: the frame lies behind what it has " \
                             "delivered")                                                 \
    X(FB_VIDEO_DAMAGED_FRAME, "damaged frame: the picture at this index does not "        \
                              "decode")                                                   \
    X(FB_VIDEO_INDEX_TOO_LARGE, "index too large: the exact index would need more than "  \
                                "max_index_bytes")                                        \
    X(FB_VIDEO_NO_SUCH_STREAM, "no such stream: the source has no video stream of the "   \
                               "number stream=N asks for")
/* clang-format on */

/* Families for DescribeResult. */
#define FB_FAMILY_DECODING 1
#define FB_FAMILY_OUTPUT 2
#define FB_FAMILY_COLOR_CONVERTER 3
#define FB_FAMILY_READER 4
#define FB_FAMILY_VIDEO 5
#define FB_FAMILY_PLANES 6

/* ------------------------------------------------------------------------ */
/* Decoders                                                                  */
/* ------------------------------------------------------------------------ */

/* Makes a software decoder without a codec: it can be freed and queried but
 * never opened (SetExtradataBuffer answers FB_DECODE_ERROR). Whatever
 * *handle held is not released.
 * Returns: FB_DECODE_OK; FB_DECODE_ERROR when memory is exhausted, with
 * *handle NULL. */
FRAMEBRIDGE_API int32_t Create(void** handle);

/* Makes a software decoder for a codec code (FB_CODEC_*). A code outside the
 * table is not refused: that decoder's open fails.
 * Returns: FB_DECODE_OK; FB_DECODE_ERROR when memory is exhausted, with
 * *handle NULL. */
FRAMEBRIDGE_API int32_t CreateEX(void** handle, int32_t codecCode);

/* Kept for hosts written for older interfaces: they read nothing and change
 * nothing (there is no DXVA path).
 * Returns: 0, always (IsDxvaAccelEnabled: not enabled). */
FRAMEBRIDGE_API int32_t Init(void);
FRAMEBRIDGE_API int32_t EnableDxvaAccel(void);
FRAMEBRIDGE_API int32_t IsDxvaAccelEnabled(void);

/* Copies a packet into the decoder without decoding it (the next SendPacket
 * replaces it).
 * Returns: FB_DECODE_OK; FB_DECODE_ERROR for an empty handle, a negative
 * size, NULL bytes with a size above 0, or no memory. */
FRAMEBRIDGE_API int32_t SetInputBuffer(void** handle, const uint8_t* bytes, int32_t size);

/* Opens the decoder with the codec set-up bytes (FFmpeg extradata; NULL and 0
 * when the stream has none). May be called again: the new open replaces the
 * old one only when it succeeds.
 * Returns: FB_DECODE_OK; FB_DECODE_ERROR for an empty handle, an unknown
 * codec, bad arguments or an open failure; a CUDA decoder may also answer
 * FFmpeg's negative error code when its device cannot be created. */
FRAMEBRIDGE_API int32_t SetExtradataBuffer(void** handle, const uint8_t* bytes, int32_t size);

/* Sends one compressed packet (copied during the call). By default a packet
 * holds one whole picture (an access unit: every slice of it, with the
 * parameter sets and messages before them); a host whose source hands out
 * slices one by one joins the packets that share a timestamp first, or, for
 * H.264, sets SetDecoderInputMode's FB_DECODER_INPUT_SLICES. A packet that
 * holds only some of a picture's slices is decoded as a picture of its own,
 * the missing area concealed from earlier pictures.
 * Returns: FB_DECODE_OK, accepted; FB_DECODE_ERROR for an empty handle, bad
 * arguments or another failure; FB_DECODE_END_OF_STREAM while draining (after
 * SendEndOfStream); FB_DECODE_INVALID for size 0, or a decoder never opened;
 * FB_DECODE_AGAIN: receive frames first, then send the same packet again;
 * FB_DECODE_INVALID_DATA for invalid data, or, on a CUDA decoder, a decoder
 * that has stopped for good (and see SetDecoderLimits). */
FRAMEBRIDGE_API int32_t SendPacket(void** handle, const uint8_t* bytes, int32_t size);

/* Receives the next decoded frame. On any other result than FB_DECODE_OK the
 * frame is empty while the frame information keeps describing the frame last
 * received.
 * Returns: FB_DECODE_OK (frame and frame information updated);
 * FB_DECODE_ERROR for an empty handle or a failure; FB_DECODE_END_OF_STREAM
 * when fully drained; FB_DECODE_INVALID when never opened; FB_DECODE_AGAIN
 * when more packets are needed. */
FRAMEBRIDGE_API int32_t ReceiveFrame(void** handle);

/* Releases the decoder and everything it owns and sets *handle to NULL.
 * Returns: FB_DECODE_OK, also for an empty handle (a second call is harmless)
 * and for a NULL address. */
FRAMEBRIDGE_API int32_t FreeDecoder(void** handle);

/* Width / height of the frame last received.
 * Returns: the width / height in pixels; -1 before the first frame or for an
 * empty handle. */
FRAMEBRIDGE_API int32_t GetOriginalWidth(void** handle);
FRAMEBRIDGE_API int32_t GetOriginalHeight(void** handle);

/* Gives the planes of the software decoder's current frame without copying.
 * Writes pixel format (FFmpeg's number, full-range YUVJ formats reported as
 * plain YUV), width and height first, then, when the frame information is
 * valid, 8 plane pointers and line sizes (NULL / 0 for unused planes, all
 * NULL after a ReceiveFrame that did not return FB_DECODE_OK). The planes
 * stay valid until the next ReceiveFrame or FreeDecoder; never write through
 * them.
 * Returns: (FB_FAMILY_PLANES) FB_PLANES_OK; FB_PLANES_NO_FRAME for an empty
 * handle or a NULL output (nothing written) or no frame yet (arrays
 * untouched); FB_PLANES_IN_GPU_MEMORY for a CUDA decoder, whose pictures lie
 * in GPU memory (nothing written). */
FRAMEBRIDGE_API int32_t GetDecoderBackBufferUnsafe(void** handle, uint8_t* planes[8],
                                                   int32_t lineSizes[8], int32_t* pixelFormat,
                                                   int32_t* width, int32_t* height);

/* CUDA decoders. */

/* Makes a CUDA decoder for a codec code on device `deviceIndex`; nothing is
 * checked until SetExtradataBuffer.
 * Returns: FB_DECODE_OK; FB_DECODE_ERROR when memory is exhausted. */
FRAMEBRIDGE_API int32_t CreateGpuCuda(void** handle, int32_t codecCode, int32_t deviceIndex);

/* Whether CUDA decoding of the codec can be set up on the device. Creates and
 * releases a device context: slow, cache the answer.
 * Returns: 1 when it can, else 0. */
FRAMEBRIDGE_API int32_t IsGpuCudaSupported(int32_t codecCode, int32_t deviceIndex);

/* Added to the decoders. */

/* As SendPacket, and the packet carries these times (in any unit the host
 * likes; FB_NO_TIME when unknown) and flags (AvpPacket.flags; 0 when
 * unknown). Each frame then leaves the decoder with
 * its own presentation time, after reordering (FbFrameInfo.pts), and the
 * frames of packets flagged discard (AV_PKT_FLAG_DISCARD, 0x0004: the
 * leading pictures an MP4 edit list cuts) are dropped, as FFmpeg drops them.
 * Frames of packets sent by SendPacket, or with all three times FB_NO_TIME,
 * have pts FB_NO_TIME.
 * Returns: as SendPacket, with the same result codes. */
FRAMEBRIDGE_API int32_t SendPacketWithTime(void** handle, const uint8_t* bytes, int32_t size,
                                           int64_t pts, int64_t dts, int64_t duration,
                                           int32_t flags);

/* Starts draining: later ReceiveFrame calls deliver the frames the codec
 * still holds, then answer FB_DECODE_END_OF_STREAM.
 * Returns: FB_DECODE_OK; FB_DECODE_ERROR for an empty handle;
 * FB_DECODE_END_OF_STREAM when already draining; FB_DECODE_INVALID when never
 * opened; FB_DECODE_INVALID_DATA for a stopped CUDA decoder; other failures
 * as SendPacket maps them. */
FRAMEBRIDGE_API int32_t SendEndOfStream(void** handle);

/* Drops everything the decoder holds so decoding restarts cleanly after a
 * seek or after draining; the frame information stays.
 * Returns: FB_DECODE_OK; FB_DECODE_ERROR for an empty handle;
 * FB_DECODE_INVALID when never opened. */
FRAMEBRIDGE_API int32_t FlushDecoder(void** handle);

/* Sets the number of decoding threads of a software decoder, used from its
 * next open (SetExtradataBuffer): 0 = FFmpeg's automatic choice (frame and
 * slice threads), 1 = one thread, n = n threads. Without this call the
 * decoder keeps FFmpeg's default, one thread, which suits hosts decoding
 * many streams at once.
 * Returns: FB_DECODE_OK; FB_DECODE_ERROR for an empty handle;
 * FB_DECODE_INVALID for a count below 0 or above 64, or a CUDA decoder (which
 * keeps its own 2 threads). */
FRAMEBRIDGE_API int32_t SetDecoderThreadCount(void** handle, int32_t count);

/* What one packet may hold, used from the decoder's next open
 * (SetExtradataBuffer). FB_DECODER_INPUT_PICTURES (the default): a whole
 * picture, as SendPacket says. FB_DECODER_INPUT_SLICES (H.264 only): any
 * whole NAL units of the pictures in decoding order, one slice or several
 * per packet, as an RTP depacketiser or a demuxer without a parser gives
 * them; a picture comes out of ReceiveFrame once the packet holding its last
 * slice was sent (every macroblock of it decoded), without waiting for the
 * next picture's first packet. In this mode FFmpeg's frame threads are not
 * used: its slice threads decode the slices of one packet in parallel, and
 * a thread count of 1 runs two of them (FFmpeg's single-threaded path would
 * conceal the area still to come after every packet and flag the picture
 * damaged).
 * Returns: FB_DECODE_OK; FB_DECODE_ERROR for an empty handle;
 * FB_DECODE_INVALID for a mode not listed, or FB_DECODER_INPUT_SLICES on a
 * decoder of another codec than H.264. */
#define FB_DECODER_INPUT_PICTURES 0
#define FB_DECODER_INPUT_SLICES 1
FRAMEBRIDGE_API int32_t SetDecoderInputMode(void** handle, int32_t mode);

/* Bounds what a stream may make the decoder allocate, for untrusted
 * sources; 0 = no limit (the default) for either. They take effect at once,
 * so set them before SetExtradataBuffer. A packet above maxPacketBytes is
 * refused by SendPacket with FB_DECODE_INVALID and set-up bytes above it fail
 * SetExtradataBuffer with FB_DECODE_ERROR, neither copied nor seen by FFmpeg.
 * A picture of more than maxPixels pixels (width x height; H.264, HEVC and
 * MPEG-4 Part 2 from the parameter sets the set-up bytes and packets
 * declare, JPEG pictures from their frame header) fails to decode:
 * SendPacket answers FB_DECODE_INVALID_DATA for the packet that starts it,
 * before FFmpeg allocates anything for it. A coded size may exceed the
 * displayed size by up to 64 pixels a side (macroblock alignment: 1920x1088
 * passes a 1920x1080 limit).
 * Returns: FB_DECODE_OK; FB_DECODE_ERROR for an empty handle or no memory
 * (limits unchanged); FB_DECODE_INVALID for a negative value. */
FRAMEBRIDGE_API int32_t SetDecoderLimits(void** handle, int64_t maxPixels, int32_t maxPacketBytes);

/* What GetFrameInfo reports of the frame last received. */
/* clang-format off */
typedef struct FbFrameInfo {
    int32_t structSize;
    int32_t width, height;   /* as GetOriginalWidth / GetOriginalHeight */
    int32_t pixelFormat;     /* FFmpeg's AVPixelFormat: YUVJ reported as YUV (colorRange
                                says full), AV_PIX_FMT_CUDA (117) on a CUDA decoder */
    int64_t pts;             /* FFmpeg's best-effort presentation time, in the units given
                                to SendPacketWithTime; FB_NO_TIME unknown */
    int64_t duration;        /* in the same units; FB_NO_TIME unknown */
    int32_t isKeyframe;      /* 1 for a keyframe, else 0 */
    int32_t pictureType;     /* 'I', 'P', 'B', 'S', 'i', 'p', 'b' (av_get_picture_type_char);
                                0 unknown */
    int32_t interlaced, topFieldFirst;   /* 1 or 0 */
    int32_t sarNum, sarDen;  /* sample aspect ratio; 0/1 unknown */
    int32_t colorRange;      /* AVColorRange: 0 unknown, 1 limited, 2 full */
    int32_t colorSpace, colorPrimaries, colorTransfer;  /* AVColorSpace, AVColorPrimaries,
                                AVColorTransferCharacteristic; a number FFmpeg does not
                                know is reported as 2 (unspecified) */
    int32_t isCorrupt;       /* 1 when FFmpeg flagged the frame as damaged */
    /* -- grown: hosts that set structSize to FB_FRAME_INFO_SIZE_V1 get
          everything above, and nothing of what follows -- */
    int32_t framesDropped;   /* video family, newest_frame=1: pictures decoded and replaced by
                                newer ones since the last delivery; else 0 */
    int32_t reconnected;     /* video family, reconnect=1: 1 on the first picture after the
                                source was opened again; else 0 */
} FbFrameInfo;
/* clang-format on */

/* The size of FbFrameInfo's first version, without framesDropped and
 * reconnected: the smallest structSize the functions taking one accept. */
#define FB_FRAME_INFO_SIZE_V1 ((int32_t)(sizeof(FbFrameInfo) - 2 * sizeof(int32_t)))

/* Describes the frame last received (on a CUDA decoder, the CUDA frame); a
 * later ReceiveFrame that delivers nothing, and FlushDecoder, leave the
 * description as it was. Writes nothing unless FB_DECODE_OK.
 * Returns: FB_DECODE_OK; FB_DECODE_ERROR for an empty handle or no frame
 * received yet; FB_DECODE_INVALID for a NULL info or info->structSize below
 * FB_FRAME_INFO_SIZE_V1. */
FRAMEBRIDGE_API int32_t GetFrameInfo(void** handle, FbFrameInfo* info);

/* ------------------------------------------------------------------------ */
/* Output settings and delivery                                              */
/* ------------------------------------------------------------------------ */

/* Image layout. A host image is laid out with FFmpeg's av_image_fill_arrays
 * at alignment 1: planes one after another in FFmpeg's plane order, rows
 * without gaps. Sizes reported to the host carry 64 extra bytes. */

/* States the wanted output: scaler flags (<= 0: chosen by the library),
 * pixel format code (outside the table: BGR24), width and height (both > 0,
 * or the decoded size is used). Takes effect at the next FillOutBuffer.
 * An unstated size is the size of the first frame delivered, and it stays
 * when the stream changes size later: size buffers with GetOutBufferSize
 * (never GetOriginalWidth/Height) and deliver with FillOutBufferChecked.
 * Returns: FB_OUTPUT_OK; FB_OUTPUT_NO_FRAME for an empty handle. */
FRAMEBRIDGE_API int32_t SetOutFrameFormat(void** handle, int32_t scalerFlags, int32_t pixelCode,
                                          int32_t width, int32_t height);

/* Bytes the host buffer needs for the next FillOutBuffer (image + 64). The
 * 64 bytes after the image are never written.
 * Returns: the size in bytes; -1 for an empty handle, or no size known yet
 * (nothing stated, no frame). */
FRAMEBRIDGE_API int32_t GetOutBufferSize(void** handle);

/* Width / height / pixel format (FFmpeg's number) of the image the next
 * FillOutBuffer writes, the same image GetOutBufferSize measures.
 * Returns: the width / height / pixel format; -1 when not known yet or for an
 * empty handle. */
FRAMEBRIDGE_API int32_t GetWidth(void** handle);
FRAMEBRIDGE_API int32_t GetHeight(void** handle);
FRAMEBRIDGE_API int32_t GetOutPixelFormat(void** handle);

/* Bytes of an image of the code and size, packed at alignment 1, plus 64.
 * Returns: the size in bytes; -1 for a code outside the table or a size
 * FFmpeg rejects. */
FRAMEBRIDGE_API int32_t CalculateBufferSize(int32_t pixelCode, int32_t width, int32_t height);

/* Where the planes and rows of such an image lie in a buffer at `buffer`.
 * Clears the 16 outputs, then fills them.
 * Returns: 0; -1 for a code outside the table or a size rejected. */
FRAMEBRIDGE_API int32_t CalculatePlaneOffsetsAndStrides(uint8_t* buffer, int32_t pixelCode,
                                                        int32_t width, int32_t height,
                                                        uint8_t* planes[8], int32_t lineSizes[8]);

/* Delivers the frame last received into `buffer` (GetOutBufferSize bytes at
 * least), in the output format and size in force; the converter is cached
 * and rebuilt only when the decoded shape or the wanted output changes.
 * FillOutBuffer writes at most GetOutBufferSize bytes: the image packed at
 * alignment 1 from `buffer` on, and no byte before or after it.
 * Returns: FB_OUTPUT_OK; FB_OUTPUT_NO_FRAME for no frame yet, an empty frame,
 * or a failed conversion; FB_OUTPUT_EMPTY_HANDLE for an empty handle;
 * FB_OUTPUT_BAD_BUFFER when the output cannot be laid out in `buffer` (NULL
 * included); FB_OUTPUT_BAD_ARGUMENT for a SetOutCrop rectangle that does not
 * fit the picture; on a CUDA decoder FB_OUTPUT_NOT_CUDA_FRAME for a frame
 * already delivered, and FFmpeg's negative error codes for some filter-graph
 * failures. */
FRAMEBRIDGE_API int32_t FillOutBuffer(void** handle, uint8_t* buffer);

/* CUDA decoders only: delivers the frame last received into two buffers in
 * one call, scaled on the GPU from one push. Formats here are FFmpeg's
 * AVPixelFormat NUMBERS, not pixel format codes. The first output may be any
 * format libswscale writes (finished on the CPU unless YUV420P or YUV444P);
 * the second must be YUV420P (0) or YUV444P (5). Each buffer holds its image
 * at alignment 1 (av_image_get_buffer_size(format, w, h, 1) bytes), and no
 * byte outside the two images is written. The converter is cached and
 * rebuilt when any of the nine values (decoded format and size, both
 * outputs' format and size) changes; the first build writes the scaler flags
 * it used back as the decoder's stated flags.
 * Returns: FB_OUTPUT_OK; FB_OUTPUT_NO_FRAME for no frame yet, a failed
 * conversion, or a second format other than 0 or 5; FB_OUTPUT_NOT_CUDA_FRAME
 * for a decoder that is not a CUDA decoder, or a picture already delivered;
 * FB_OUTPUT_EMPTY_HANDLE for an empty handle; FB_OUTPUT_BAD_BUFFER /
 * FB_OUTPUT_BAD_SECOND_BUFFER when the first / second output cannot be laid
 * out in its buffer (NULL included). */
FRAMEBRIDGE_API int32_t FillTwoOutBufferGpu(void** handle, int32_t firstFormat, int32_t firstWidth,
                                            int32_t firstHeight, uint8_t* firstBuffer,
                                            int32_t secondFormat, int32_t secondWidth,
                                            int32_t secondHeight, uint8_t* secondBuffer);

/* Added to the output functions. */

/* As FillOutBuffer, for a buffer of bufferSize bytes; the recommended form.
 * Returns: FB_OUTPUT_BAD_BUFFER, with nothing written, when bufferSize is
 * below GetOutBufferSize; otherwise as FillOutBuffer. */
FRAMEBRIDGE_API int32_t FillOutBufferChecked(void** handle, uint8_t* buffer, int64_t bufferSize);

/* The number of threads one delivery's libswscale pass may use (on a CUDA
 * decoder: the pass that finishes formats other than YUV420P and YUV444P).
 * 1, the default, converts on the calling thread alone with no allocation
 * per delivery. 0 is 3, or the number of cores the process may run on when
 * that is fewer; 2 ... 64 is that many. More than one thread is used only when every plane's row
 * of the output (packed at alignment 1) is a whole multiple of 64 bytes
 * (BGR24 and RGBA at widths that are multiples of 64, YUV420P at multiples
 * of 128, ...); other outputs convert on the calling thread. When more than
 * one is used, libswscale starts its own worker threads as the converter is
 * built, and each delivery makes two small blocks (the references
 * libswscale takes to the input and the output picture, about 24 bytes
 * each) and no picture-sized one. Error-diffusion dithering (scaler flag
 * SWS_ERROR_DIFFUSION) runs on one thread whatever the count. Every count
 * writes the same bytes as 1. The count is part of the converter's
 * identity: a changed count rebuilds it at the next FillOutBuffer or
 * FillTwoOutBufferGpu. On a software decoder whose decoding threads are
 * FFmpeg's automatic choice (SetDecoderThreadCount 0), a count that stands
 * for k > 1 threads makes the decoder's next open (SetExtradataBuffer) use
 * k fewer decoding threads than FFmpeg would pick (one per core plus one, at
 * most 16), and at least 1; set the count before that open. Cost and gain:
 * the threads split each picture's conversion, spending a little more CPU
 * time per frame (libswscale's hand-over between its workers); they help
 * when the conversion is a large part of each frame's time (large outputs
 * such as BGR24 at 1080p and above beside automatic decoding threads, or
 * one decoding thread with cores to spare) and gain little for small
 * outputs, on a machine whose cores are already busy, or with many streams
 * decoding at once, where 1 is best.
 * Returns: FB_OUTPUT_OK; FB_OUTPUT_EMPTY_HANDLE for an empty handle;
 * FB_OUTPUT_BAD_ARGUMENT for a count negative or above 64 (the count in force
 * is kept). */
FRAMEBRIDGE_API int32_t SetOutputThreadCount(void** handle, int32_t count);

/* Upright pictures. FillOutBuffer turns the decoded picture clockwise by
 * `degrees` (0, 90, 180 or 270; 0, the default, delivers the stored
 * orientation) before it scales it, as a chain of FFmpeg's transpose (or
 * hflip,vflip) filter followed by its scale filter does: a quarter turn of
 * a W x H picture is an H x W picture. An unstated output size is the
 * turned picture's size (a new turn forgets the size an earlier delivery
 * fixed, as SetOutFrameFormat does), and GetOutBufferSize, GetWidth and
 * GetHeight answer for it; a stated size is the size delivered, after the turn. A
 * stream's own turn is AvpStreamInfo.rotation. The turn writes into a
 * picture the converter allocates once when it is built, nothing per
 * delivery; on a CUDA decoder the GPU pass scales and the host turns its
 * result. FillTwoOutBufferGpu delivers the stored orientation whatever the
 * setting. The setting is part of the converter's identity: a changed turn
 * rebuilds it at the next FillOutBuffer.
 * Returns: FB_OUTPUT_OK; FB_OUTPUT_EMPTY_HANDLE for an empty handle;
 * FB_OUTPUT_BAD_ARGUMENT for any other angle (the turn in force is kept). */
FRAMEBRIDGE_API int32_t SetOutRotation(void** handle, int32_t degrees);

/* Delivers a rectangle of the decoded picture: x, y, width, height in its
 * pixels (all four 0: the whole picture, the default). The rectangle is cut
 * before the turn (SetOutRotation) and the scaling, with no copy: the
 * converter reads the decoder's planes from the rectangle's origin on. An
 * origin off the format's chroma grid is moved left and up onto it (for
 * 4:2:0 to even x and y), as FFmpeg's crop filter places it; the size is
 * kept. An unstated output size is the rectangle's (turned; a new
 * rectangle forgets the size an earlier delivery fixed, as
 * SetOutFrameFormat does), and the getters answer for it. A rectangle that, so placed, does not lie inside
 * the decoded picture, and any rectangle on a CUDA decoder, makes
 * FillOutBuffer answer FB_OUTPUT_BAD_ARGUMENT with nothing written;
 * FillTwoOutBufferGpu delivers the whole picture whatever the setting.
 * Returns: FB_OUTPUT_OK; FB_OUTPUT_EMPTY_HANDLE for an empty handle;
 * FB_OUTPUT_BAD_ARGUMENT for a negative value, or one side 0 while another
 * value is not (the rectangle in force is kept). */
FRAMEBRIDGE_API int32_t SetOutCrop(void** handle, int32_t x, int32_t y, int32_t width,
                                   int32_t height);

/* States what the decoded pictures really are when their colour tags are
 * missing or wrong, and the range of YUV outputs: colorSpace an
 * AVColorSpace number (1 BT.709, 5 BT.470BG, 6 SMPTE 170M, 9 BT.2020, ...;
 * -1 as the stream tags it), colorRange an AVColorRange number (1 limited,
 * 2 full; -1 as tagged), outputRange 1 or 2 for the range YUV outputs are
 * written in (-1, the default: the input's own, as before; RGB and gray
 * outputs are always full range). The delivered pixels are those libswscale
 * writes with the stated matrix on both sides (as for tagged streams) and
 * sws_setColorspaceDetails given the stated ranges (FillTwoOutBufferGpu's
 * libswscale pass too). All three -1 restores
 * the tags. Part of the converter's identity: a change rebuilds it at the
 * next FillOutBuffer.
 * Returns: FB_OUTPUT_OK; FB_OUTPUT_EMPTY_HANDLE for an empty handle;
 * FB_OUTPUT_BAD_ARGUMENT for a number FFmpeg does not define, or 2
 * (unspecified) or 3 as a colour space (the statements in force are kept). */
FRAMEBRIDGE_API int32_t SetOutColorOverride(void** handle, int32_t colorSpace, int32_t colorRange,
                                            int32_t outputRange);

/* ------------------------------------------------------------------------ */
/* Colour converter                                                          */
/* ------------------------------------------------------------------------ */

/* Makes a converter from an input (FFmpeg pixel format NUMBER, size) to an
 * output (pixel format CODE, size) with libswscale flags used as given.
 * Unusable settings still give a handle whose Convert answers
 * FB_CONVERT_FAILED.
 * Returns: FB_CONVERT_OK; FB_CONVERT_FAILED when memory is exhausted, with
 * *handle NULL. */
FRAMEBRIDGE_API int32_t CreateColorConvertor(void** handle, int32_t inPixelFormat, int32_t inWidth,
                                             int32_t inHeight, int32_t outPixelCode,
                                             int32_t outWidth, int32_t outHeight,
                                             int32_t scalerFlags);

/* Converts one image laid out at alignment 1 into `output`
 * (CalculateBufferSize bytes at least). `unused` is never read. Nothing
 * outside [input, input + the input image's size) is read, and nothing
 * outside the output image (CalculateBufferSize less 64 bytes from `output`
 * on) is written.
 * Returns: FB_CONVERT_OK; FB_CONVERT_FAILED for no scaler context, a NULL
 * image or buffer, or a libswscale failure (the output is then untouched);
 * FB_CONVERT_EMPTY_HANDLE for an empty handle. */
FRAMEBRIDGE_API int32_t Convert(void** handle, const uint8_t* input, intptr_t unused,
                                uint8_t* output);

/* Releases the converter and sets *handle to NULL; harmless when empty.
 * Returns: nothing. */
FRAMEBRIDGE_API void FreeColorConvertor(void** handle);

/* Added to the colour converter. */

/* The number of threads each Convert may use, with SetOutputThreadCount's
 * values and its promises about the conversion itself (1 at creation; a changed count rebuilds the converter
 * at the next Convert, and Convert answers FB_CONVERT_FAILED with the output
 * untouched when memory runs out for the rebuild).
 * Returns: FB_CONVERT_OK; FB_CONVERT_EMPTY_HANDLE for an empty handle;
 * FB_CONVERT_BAD_ARGUMENT for a count negative or above 64 (the count in
 * force is kept). */
FRAMEBRIDGE_API int32_t SetColorConvertorThreadCount(void** handle, int32_t count);

/* Converts a rectangle of the input image from now on: x, y, width, height
 * in the image the converter was created for (all four 0: the whole image
 * again). The origin is moved left and up onto the input format's chroma
 * grid, as SetOutCrop places it; Convert then still takes the whole image
 * as its input and writes the output of the size the converter was created
 * with, scaled from the rectangle. Host images end with their last row, and
 * libswscale reads a little past the rows it converts, so the rectangle is
 * copied into memory the converter allocates here, once, before each
 * conversion.
 * Returns: FB_CONVERT_OK; FB_CONVERT_EMPTY_HANDLE for an empty handle;
 * FB_CONVERT_BAD_ARGUMENT for a negative value, one side 0 while another
 * value is not, or a rectangle that, so placed, does not lie inside the
 * image; FB_CONVERT_FAILED when memory is exhausted (the rectangle in force
 * is then kept). */
FRAMEBRIDGE_API int32_t SetColorConvertorCrop(void** handle, int32_t x, int32_t y, int32_t width,
                                              int32_t height);

/* ------------------------------------------------------------------------ */
/* Media reader                                                              */
/* ------------------------------------------------------------------------ */

typedef struct AvpFileInfo {
    int32_t codecId;   /* FFmpeg's AVCodecID of the video stream (27 = H.264) */
    double durationMs; /* container duration in whole milliseconds; 0 if unknown */
} AvpFileInfo;

/* Prepares the lock under which local files and memory blocks are probed
 * (network sources are probed without it, so a stalled one holds up no
 * other open). The lock also works without this call; calling it again is
 * harmless.
 * Returns: nothing. */
FRAMEBRIDGE_API void avpInitialize(void);

/* Opens a path or URL and chooses its first video stream. *handle is NULL
 * after every failure. The whole open (connecting, reading the header and
 * probing) ends by its deadline, 30 s, however slowly bytes keep arriving.
 * A local path (or file: URL) opens only what FFmpeg lets a local file open
 * (file, crypto, data) and never as a format that opens other sources it
 * names (hls, dash, concat, imf, avisynth, vapoursynth): a playlist posing
 * as a media file gives FB_READER_CANNOT_OPEN. Network URLs keep FFmpeg's
 * defaults (HLS over HTTP opens).
 * A local path that names a pipe (FIFO) or a character device is opened
 * without waiting for a writer, read as it comes without seeking, and
 * probed without holding up other opens; its open ends by the deadline
 * whether or not a writer comes or bytes keep coming.
 * Path encoding (every function that takes a path or URL): on Windows UTF-8,
 * which FFmpeg converts to UTF-16 for the wide-character file open (a name
 * in the ANSI code page is tried only after that open fails); on Linux the
 * bytes of the file name as they are, UTF-8 on a UTF-8 system.
 * Returns: FB_READER_OK; FB_READER_NO_MEMORY for no memory;
 * FB_READER_CANNOT_OPEN for a NULL path, a source that cannot be opened or
 * probed, no video stream, or a passed deadline. */
FRAMEBRIDGE_API int32_t avpOpen(const char* path, void** handle);

/* Opens a container held in host memory; the block is borrowed until
 * avpClose and never read outside [block, block + size). Nested opens and
 * formats are limited as for a local path.
 * Returns: as avpOpen; FB_READER_CANNOT_OPEN also for a NULL block or a
 * negative size. */
FRAMEBRIDGE_API int32_t avpOpenMemory(const uint8_t* block, int32_t size, void** handle);

/* Fills *info.
 * Returns: FB_READER_OK; FB_READER_NULL_HANDLE for a NULL handle or a NULL
 * info (nothing written). */
FRAMEBRIDGE_API int32_t avpGetFileInfo(void* handle, AvpFileInfo* info);

/* Repositions so the next avpReadNextVideoFrame delivers the last keyframe
 * whose decoding time (the time avpReadNextVideoFrame reports) is at or
 * before `positionMs`. Positions lie on the stream's own time scale (no start
 * time is subtracted), from 0 to the duration, or, for a stream whose start
 * time is above 0 (MPEG-TS), to that start time plus the duration; without a
 * duration only 0 is accepted. The search
 * seeks backward, stepping back one time-base unit after each of the first
 * two misses and doubling the step after that, scans forward to the last
 * such keyframe and checks by reading that it returned there; it makes at
 * most 64 av_seek_frame calls, and ends by the reader's deadline. A position
 * before the stream's first keyframe (a recording that starts late, or on
 * pictures whose keyframe it lacks) lands on the first keyframe: the next
 * read delivers it. A source
 * that cannot seek (AvpStreamInfo.isSeekable 0: live, or a server without
 * ranges) answers FB_READER_SEEK_FAILED at once without touching the
 * demuxer, and reading goes on where it was. A search that fails part-way
 * brings the reader back: the next read gives the packet that would have
 * come next; where that is not possible, reads answer the end of the stream
 * (FB_READER_READ_FAILED) until a seek succeeds.
 * Returns: FB_READER_OK; FB_READER_OUT_OF_RANGE for a position negative or
 * past that range (NaN included); FB_READER_SEEK_FAILED for no keyframe at or
 * before the position anywhere in the stream, a failed seek, the bound
 * reached, or a source that cannot seek; FB_READER_READ_FAILED for a failed
 * read, the deadline, or avpInterrupt; FB_READER_NULL_HANDLE for a NULL
 * handle. */
FRAMEBRIDGE_API int32_t avpSeekNearestKeyframe(void* handle, double positionMs);

/* Next packet of the video stream: its bytes (owned by the reader, valid
 * until the next read, seek or close), size and decoding time in ms.
 * Outputs are written only on FB_READER_OK.
 * Returns: FB_READER_OK; FB_READER_READ_FAILED for the end of the stream, a
 * read error, the deadline or avpInterrupt; FB_READER_NULL_HANDLE for a NULL
 * handle or a NULL output. */
FRAMEBRIDGE_API int32_t avpReadNextVideoFrame(void* handle, const uint8_t** data, int32_t* size,
                                              double* timeMs);

/* Releases the reader. The handle is invalid afterwards (the host's variable
 * is not cleared).
 * Returns: FB_READER_OK; FB_READER_NULL_HANDLE for a NULL handle. */
FRAMEBRIDGE_API int32_t avpClose(void* handle);

/* Added to the media reader. */

/* As avpOpen with another deadline: the bound on the whole open and on
 * each later read and seek, however slowly bytes arrive. timeoutMs 0 =
 * none.
 * Returns: as avpOpen; FB_READER_CANNOT_OPEN, with nothing opened, also for a
 * negative timeoutMs. */
FRAMEBRIDGE_API int32_t avpOpenWithTimeout(const char* path, int32_t timeoutMs, void** handle);

/* Opens as avpOpenWithTimeout (or, for a block, avpOpenMemory with the
 * default deadline), with options: a string of "key=value" pairs separated by
 * ';' (NULL or "" for none; a value may not contain ';'; blanks around a
 * key or a value are not part of it, and a pair of blanks only counts as
 * empty). The library's own keys are
 *   max_pixels=N        pictures of more than N pixels are refused while
 *                       probing (and by decoders the host gives the same
 *                       limit, SetDecoderLimits)
 *   max_packet_bytes=N  packets above N bytes are refused: the open
 *                       answers FB_READER_PACKET_TOO_LARGE when the set-up
 *                       bytes or one of the first packets are larger
 *   start_at_keyframe=1 video packets before the first keyframe are dropped
 *   stream=N            reads video stream N (0 ... 9999, counted from 0 among
 *                       the video streams in the container's order, as
 *                       ffmpeg's -map 0:v:N; default 0, the first) instead of
 *                       the first; a source with no stream N fails the open
 *                       with FB_READER_NO_SUCH_STREAM
 *   low_latency=1       (0 the default here) an RTP source of H.264 (RTSP,
 *                       an SDP file, rtp://) whose session gives the
 *                       parameter sets: packets are handed out without
 *                       FFmpeg's parser, each a whole NAL unit (one slice,
 *                       a parameter set, ...) as soon as it is complete,
 *                       so a picture's last slice is read before the next
 *                       picture begins; such packets go to a decoder in
 *                       FB_DECODER_INPUT_SLICES mode. Other sources and
 *                       codecs are read as without it
 *   protocol_whitelist, format_whitelist  FFmpeg's own lists; given, they
 *                       replace the local-source limits avpOpen applies
 * Without FFmpeg's parser (fflags=+noparse, or low_latency=1) a packet
 * that holds an H.264 IDR slice or sequence parameter set, or an HEVC
 * random-access slice or parameter set, is flagged a keyframe. With
 * fflags=+noparse an RTP source's H.264 packets are whole NAL units as with
 * low_latency=1, and its HEVC packets whole access units (all pieces of one
 * timestamp, handed out when the next timestamp begins).
 * Every other key goes to FFmpeg's open (rtsp_transport=tcp, timeout,
 * fflags=nobuffer, probesize, analyzeduration, max_delay, buffer_size,
 * user_agent, headers, ...). A key that neither takes fails the open with
 * FB_READER_UNKNOWN_OPTION, and a diagnostic line names it. An open that
 * probes a video stream without usable codec parameters (no picture size
 * where the codec needs one, or no decoder) fails instead of succeeding.
 * An FFmpeg option whose value FFmpeg refuses gives FB_READER_CANNOT_OPEN,
 * whatever options come before it (fflags included). fflags=nobuffer takes
 * effect only on a source that cannot seek: a file or a block still gives
 * every packet from its first; no fflags value changes who owns the source's
 * I/O (the library's for a block or a pipe, FFmpeg's otherwise); of
 * avioflags only "direct" is kept, so a source is only ever opened for
 * reading. *handle is NULL after every failure.
 * Returns: FB_READER_OK; FB_READER_NO_MEMORY for no memory;
 * FB_READER_CANNOT_OPEN for a bad argument (NULL source or block, negative
 * size or timeout, a malformed option string), an option value FFmpeg
 * refuses, or another failure; FB_READER_DEADLINE for the deadline;
 * FB_READER_NOT_FOUND for not found; FB_READER_UNREACHABLE for refused or
 * unreachable; FB_READER_UNAUTHORIZED for unauthorized; FB_READER_NOT_MEDIA
 * for not a media container; FB_READER_NO_VIDEO for no usable video stream;
 * FB_READER_UNKNOWN_OPTION for an unknown option; FB_READER_NOT_A_FILE for a
 * local path that names a directory or another thing that cannot be read (a
 * socket); FB_READER_NO_VIDEO_DATA when a session source (RTSP) was set up
 * but no usable video came by the deadline (a server that does not answer at
 * all gives FB_READER_DEADLINE); FB_READER_PACKET_TOO_LARGE for set-up bytes
 * or one of the first packets above max_packet_bytes;
 * FB_READER_NO_SUCH_STREAM when stream=N names a video stream the source
 * lacks. */
FRAMEBRIDGE_API int32_t avpOpenWithOptions(const char* source, const char* options,
                                           int32_t timeoutMs, void** handle);
FRAMEBRIDGE_API int32_t avpOpenMemoryWithOptions(const uint8_t* block, int32_t size,
                                                 const char* options, void** handle);

/* Makes the call another thread is making on this reader return with the
 * deadline code, within about 100 ms (FFmpeg looks at the abort between its
 * waits on the source, which last at most 100 ms): FB_READER_READ_FAILED
 * from avpReadNextVideoFrame and avpSeekNearestKeyframe, FB_READER_DEADLINE
 * from avpReadNextVideoPacket. This is the one
 * exception to "one handle, one thread": it may be called from any thread
 * while another is inside a call on the reader (an open cannot be
 * interrupted so: its handle exists only once it returns, and its deadline
 * bounds it). The reader is then good only for avpClose: every later read
 * or seek answers the deadline code. It may also race avpClose on another
 * thread: until avpClose returns it is safe at any moment (avpClose waits
 * for an avpInterrupt in progress; one that comes while avpClose runs does
 * nothing and returns FB_READER_OK). A call after avpClose has returned
 * names an invalid handle.
 * Returns: FB_READER_OK (also for one that comes while avpClose runs);
 * FB_READER_NULL_HANDLE for a NULL handle. */
FRAMEBRIDGE_API int32_t avpInterrupt(void* handle);

/* The facts of the chosen video stream, as the container and probing state
 * them. Int64 times are in the stream's time base (timeBaseNum/timeBaseDen),
 * the units of AvpPacket's times. */
/* clang-format off */
typedef struct AvpStreamInfo {
    int32_t structSize;
    int32_t codecId;         /* FFmpeg's AVCodecID, as avpGetFileInfo */
    int32_t codecCode;       /* the FB_CODEC_* to create a decoder with; 0 when the library has
                                none for this codec */
    int32_t width, height;   /* coded size from the container; 0 unknown */
    int32_t pixelFormat;     /* FFmpeg's AVPixelFormat as probed, YUVJ reported as YUV; -1
                                unknown */
    int32_t bitsPerSample;   /* bits per colour component (8, 10, 12); 0 unknown */
    int32_t sarNum, sarDen;  /* sample aspect ratio; 0/1 unknown */
    int32_t frameRateNum, frameRateDen;  /* the average frame rate, else the real base rate
                                (FFmpeg's avg_frame_rate, else r_frame_rate); 0/1 unknown */
    int32_t timeBaseNum, timeBaseDen;
    int32_t rotation;        /* degrees to turn the picture clockwise for upright display:
                                0, 90, 180 or 270 (from the display matrix; 0 without one) */
    int32_t colorRange;      /* AVColorRange: 0 unknown, 1 limited, 2 full (a YUVJ stream: 2) */
    int32_t colorSpace, colorPrimaries, colorTransfer;  /* AVColorSpace, AVColorPrimaries,
                                AVColorTransferCharacteristic; 2 unspecified */
    int32_t isSeekable;      /* 1 a file, a memory block or a server that takes ranges; 0 a
                                live source or a pipe */
    int64_t frameCount;      /* as the container states it; 0 unknown */
    int64_t startTime;       /* the stream's first presentation time; FB_NO_TIME unknown */
    int64_t duration;        /* the stream's duration, else the container's converted to the
                                time base; 0 unknown */
    int64_t bitRate;         /* the stream's bits per second, else the container's; 0 unknown */
    double startTimeMs;      /* startTime in milliseconds; NaN unknown */
    double durationMs;       /* duration in milliseconds; 0 unknown */
    /* -- grown: hosts that set structSize to the size up to here get
          everything above, and nothing of what follows -- */
    int32_t streamIndex;     /* FFmpeg's index of the stream among all the container's streams
                                (ffmpeg's -map 0:N) */
    int32_t videoIndex;      /* its number among the video streams, counted from 0 in the
                                container's order: what stream=N names (ffmpeg's -map 0:v:N) */
} AvpStreamInfo;
/* clang-format on */

/* The size of AvpStreamInfo's first version, without streamIndex and
 * videoIndex: the smallest structSize the stream-info functions accept. */
#define FB_AVP_STREAM_INFO_SIZE_V1 ((int32_t)(sizeof(AvpStreamInfo) - 2 * sizeof(int32_t)))

/* Fills *info (up to info->structSize bytes); reads nothing from the source.
 * Returns: FB_READER_OK; FB_READER_NULL_HANDLE for a NULL handle;
 * FB_READER_BAD_ARGUMENT for a NULL info or info->structSize below
 * FB_AVP_STREAM_INFO_SIZE_V1 (nothing written). */
FRAMEBRIDGE_API int32_t avpGetStreamInfo(void* handle, AvpStreamInfo* info);

/* The video stream's codec set-up bytes, valid until avpClose; NULL and 0
 * when the stream has none.
 * Returns: FB_READER_OK; FB_READER_NULL_HANDLE for a NULL handle or a NULL
 * output (nothing written). */
FRAMEBRIDGE_API int32_t avpGetExtradata(void* handle, const uint8_t** data, int32_t* size);

/* A video packet as avpReadNextVideoPacket hands it out. */
/* clang-format off */
typedef struct AvpPacket {
    int32_t structSize;
    int32_t size;
    const uint8_t* data;     /* owned by the reader, valid until the next read, seek or close */
    int64_t pts, dts, duration;  /* in the stream's time base; FB_NO_TIME unknown */
    double ptsMs, dtsMs;     /* the same in milliseconds (as avpReadNextVideoFrame computes
                                them); NaN unknown */
    int32_t isKeyframe;      /* 1 or 0 */
    int32_t isCorrupt;       /* 1 when the demuxer flagged the packet as damaged */
    int32_t flags;           /* FFmpeg's AV_PKT_FLAG_* bits as the demuxer set them (key 0x1,
                                corrupt 0x2, discard 0x4, ...): pass them to SendPacketWithTime */
    int64_t position;        /* byte offset in the source; -1 unknown */
    /* -- grown: hosts that set structSize to the size up to here get
          everything above, and nothing of what follows -- */
    int64_t wallClockUs;     /* capture time in microseconds since the Unix epoch, where the
                                source says it (RTSP sender reports); FB_NO_TIME otherwise,
                                and until the first RTCP sender report came (at once over
                                TCP, after about 2 s over UDP: AvpLiveStats) */
} AvpPacket;
/* clang-format on */

/* The size of AvpPacket's first version, without wallClockUs: the smallest
 * structSize avpReadNextVideoPacket accepts. */
#define FB_AVP_PACKET_SIZE_V1 ((int32_t)(sizeof(AvpPacket) - sizeof(int64_t)))

/* The next packet of the video stream, with its times and flags. Same
 * reading position and held packet as avpReadNextVideoFrame: the two may be
 * mixed, and avpIsKeyframe answers for either. *packet is written only on
 * FB_READER_OK. A read reaches the reader's deadline when it takes longer
 * than the reader's timeout in all, however slowly bytes arrive, and then
 * answers FB_READER_DEADLINE at once, never a packet read before the
 * deadline.
 * Returns: FB_READER_OK; FB_READER_READ_FAILED for the end of the stream;
 * FB_READER_READ_ERROR for a read error; FB_READER_DEADLINE when the read
 * reached the reader's deadline or avpInterrupt; FB_READER_PACKET_TOO_LARGE
 * for a packet above max_packet_bytes (it is dropped; the next read gives the
 * packet after it); FB_READER_NULL_HANDLE for a NULL handle;
 * FB_READER_BAD_ARGUMENT for a NULL packet or packet->structSize below
 * FB_AVP_PACKET_SIZE_V1. */
FRAMEBRIDGE_API int32_t avpReadNextVideoPacket(void* handle, AvpPacket* packet);

/* Whether the packet last handed out by avpReadNextVideoFrame is a keyframe.
 * Returns: 1 when it is; 0 when it is not, before the first read, and after a
 * failed read or any seek (the bytes handed out are then released);
 * FB_READER_NULL_HANDLE for a NULL handle. */
FRAMEBRIDGE_API int32_t avpIsKeyframe(void* handle);

/* The host's own I/O: a source the library reads only through these
 * callbacks (an object store, a decrypting stream, a database blob, a
 * growing recording), on demand, never whole.
 *   read   gets at most `size` bytes into `buffer`; answers the count read
 *          (1 ... size), 0 at the end of the source, or a negative number
 *          for an error. Required.
 *   seek   moves to `offset` from the start (whence SEEK_SET, 0), the current
 *          position (SEEK_CUR, 1) or the end (SEEK_END, 2) and answers the new
 *          position; with whence FB_IO_SEEK_SIZE it moves nothing and answers
 *          the source's size in bytes. A negative answer refuses (an unknown
 *          size, a position it cannot reach). NULL for a source that cannot
 *          seek: it is then read as a live one (AvpStreamInfo.isSeekable 0).
 *   close  called once, when the handle is released (avpClose, fbVideoClose);
 *          not called when the open fails, so `opaque` stays the host's. May
 *          be NULL.
 * Every callback gets `opaque` and is called only from the thread that is
 * inside a library call on that handle, never after the close returns. The
 * host's data behind `opaque` must outlive the handle. A negative answer from
 * read (or one above `size`) makes the call that read fail with the
 * read-error code (FB_READER_READ_ERROR, FB_VIDEO_READ_ERROR; an open answers
 * it too). The handle's deadline and interrupt bound a call that waits in a
 * callback: the callback itself is not interrupted, but once it comes back
 * past the deadline (or after avpInterrupt / fbVideoInterrupt) that call makes
 * no further callback and returns with the deadline code. */
typedef struct FbIoCallbacks {
    int32_t structSize; /* sizeof(FbIoCallbacks) */
    void* opaque;
    int32_t (*read)(void* opaque, uint8_t* buffer, int32_t size);
    int64_t (*seek)(void* opaque, int64_t offset, int32_t whence);
    void (*close)(void* opaque);
} FbIoCallbacks;

/* The whence of a size query to FbIoCallbacks.seek (FFmpeg's AVSEEK_SIZE). */
#define FB_IO_SEEK_SIZE 65536 /* 0x10000 */

/* Opens a source read through the host's callbacks (copied: *io itself may
 * go once the call returns), with options and deadline as
 * avpOpenWithOptions. The source is probed as a local one (local protocols
 * and formats only) without holding up other opens. *handle is NULL after
 * every failure.
 * Returns: as avpOpenWithOptions; FB_READER_BAD_ARGUMENT for a NULL io, a
 * NULL read callback or io->structSize below sizeof(FbIoCallbacks) (nothing
 * called); FB_READER_READ_ERROR when read answered an error during the open;
 * FB_READER_NO_SUCH_STREAM when stream=N names a video stream the source
 * lacks. */
FRAMEBRIDGE_API int32_t avpOpenCallbacks(const FbIoCallbacks* io, const char* options,
                                         int32_t timeoutMs, void** handle);

/* The number of video streams of the source, each of which stream=N
 * (N = 0 ... count - 1) can choose.
 * Returns: the count (1 or more); FB_READER_NULL_HANDLE for a NULL handle. */
FRAMEBRIDGE_API int32_t avpGetVideoStreamCount(void* handle);

/* Fills *info with the facts of video stream `videoIndex` (0 ... count - 1,
 * as stream=N counts), chosen or not, as avpGetStreamInfo does for the chosen
 * one; reads nothing from the source.
 * Returns: FB_READER_OK; FB_READER_NULL_HANDLE for a NULL handle;
 * FB_READER_BAD_ARGUMENT for a NULL info or info->structSize below
 * FB_AVP_STREAM_INFO_SIZE_V1; FB_READER_NO_SUCH_STREAM for a videoIndex
 * outside 0 ... count - 1 (nothing written). */
FRAMEBRIDGE_API int32_t avpGetStreamInfoAt(void* handle, int32_t videoIndex, AvpStreamInfo* info);

/* What a live handle (a reader, or a video handle) has received and decoded
 * since its open, for an operator's display. Counts never go down; the rates
 * cover the last second before the call, so a source that stalls shows a
 * frame rate of 0 within a second. On a seekable source only packets, bytes
 * and the size are counted (a video handle's exact scan reads included). */
/* clang-format off */
typedef struct AvpLiveStats {
    int32_t structSize;
    int32_t width, height;   /* the size of the last picture decoded (a reader: the stream's
                                declared size); 0 unknown */
    int64_t sizeChanges;     /* decoded pictures whose size differed from the one before */
    int64_t packets;         /* video packets received */
    int64_t bytes;           /* their bytes */
    int64_t packetsLost;     /* RTP packets that never came: the gaps in the sequence numbers
                                FFmpeg's RTP layer gave up waiting for (RTP over UDP; over
                                TCP nothing is lost, and this stays 0) */
    int64_t pictures;        /* pictures decoded (a reader: 0) */
    int64_t latePictures;    /* pictures decoded more than 250 ms later behind their own
                                clock than the most punctual one of their connection */
    int64_t damagedPictures; /* pictures FFmpeg decoded with errors (decode-error flags or the
                                corrupt flag); a reader: packets the demuxer flagged corrupt */
    int64_t droppedPictures; /* newest-frame mode: pictures decoded but never delivered, as a
                                newer one replaced them */
    int64_t reconnects;      /* reconnect=1: the times the source was opened again */
    double bitRate;          /* bits per second of the packets of the last second */
    double frameRate;        /* pictures of the last second (a reader: packets that begin a new
                                presentation time, so the slices of one picture count once) */
    int64_t firstSenderReportUs; /* the capture time (microseconds since the Unix epoch) of
                                the first packet whose capture time was known: until the source's
                                first RTCP sender report comes (at once over TCP, after about
                                2 s over UDP), AvpPacket.wallClockUs is FB_NO_TIME;
                                FB_NO_TIME until then, and for sources without reports */
} AvpLiveStats;
/* clang-format on */

/* Added to the reader: fills *stats (up to stats->structSize bytes) with the
 * reader's counts. Safe to call from another thread while one reads.
 * Returns: FB_READER_OK; FB_READER_NULL_HANDLE for a NULL handle;
 * FB_READER_BAD_ARGUMENT for a NULL stats or stats->structSize below
 * sizeof(AvpLiveStats) of this version (nothing written). */
FRAMEBRIDGE_API int32_t avpGetLiveStats(void* handle, AvpLiveStats* stats);

/* ------------------------------------------------------------------------ */
/* Video: exact frames by index and by time (a family added whole)           */
/* ------------------------------------------------------------------------ */

/* A video handle (void*) is passed by value, as a reader handle is: the open
 * writes it, every other call takes it as it is. One handle, one thread.
 *
 * Fork. A video handle used in a process other than the one that opened it
 * (a child made by fork) opens its source again (the same path, URL or
 * memory block, with the same options) at its first delivering call there,
 * keeping the exact index (no scan), the output settings and the position:
 * fbVideoNextFrame in the child delivers the frame the parent's next call
 * would have. The parent's handle is unaffected by anything the child does.
 * The reader and decoder the child inherited are left alone, neither used
 * nor released (releasing them would act on the parent's connection, file
 * offset or device): their memory stays allocated in the child until it
 * exits. When that open fails, the call answers its code (FB_VIDEO_NOT_FOUND
 * for a file that is gone, FB_VIDEO_NO_DEVICE for a CUDA device the child
 * cannot use, ...) and the next call tries again; a handle interrupted
 * before the fork answers FB_VIDEO_DEADLINE. fbVideoClose in the child
 * releases only what the child made. Reader, decoder and colour converter
 * handles make no such promise: a host that forks opens or creates them in
 * the child and never uses (or releases) one the child inherited.
 *
 * Frame i is the i-th frame in presentation order, counting from 0, as
 * `ffmpeg -i FILE -map 0:v:0 -fps_mode passthrough -f framemd5 -` lists the
 * frames of the first video stream. Times are on the stream's own clock (no
 * start time is subtracted); FbFrameInfo.pts from these functions is in the
 * stream's time base (AvpStreamInfo.timeBaseNum/timeBaseDen).
 *
 * Options: NULL, "" or "key=value" pairs separated by ';'. The library's
 * keys: seek_mode=exact|approximate (default exact), device=cpu|cuda:N
 * (default cpu), threads=N (the handle's own software decoder's threads, 0
 * to 64, 0 = FFmpeg's automatic choice; default 1: every call but a batch
 * spread over workers decodes on it; FFmpeg's frame threads make one
 * stream's frames come sooner for more CPU time in all, each holding a
 * picture in flight; with other than 1, HEVC whose parameter sets cut
 * pictures into wavefronts or tiles decodes with slice threads, every other
 * stream with frame threads where its codec has them), batch_threads=N
 * (workers for fbVideoFramesAtIndices, 0 to 64, 0 = one per core; default
 * 1, every batch on the handle's own decoder; see fbVideoFramesAtIndices for
 * what they do and cost), rotate=auto|none|0|90|180|270 (the turn
 * fbVideoSetRotation states, auto for the stream's own; default none),
 * color_space=NAME, color_range=limited|full, out_range=limited|full (as
 * fbVideoSetColorOverride; default: the stream's tags), timeout_ms=N (as
 * avpOpenWithTimeout; default
 * 30000, 0 none; at the open it bounds the whole call, the reader's open, the
 * exact scan and the first frames together), max_index_bytes=N (the bytes
 * exact mode's index may keep, 0 to INT64_MAX; default 0, no bound: the index
 * grows with the number of packets, about 24 bytes a picture, so an hour at
 * 25 frames a second needs about 2 MB and only a source with millions of
 * packets comes near a bound a host would set; an open whose scan would pass
 * N fails with FB_VIDEO_INDEX_TOO_LARGE; while the scan runs, its growing
 * tables may briefly take up to three times what they keep), newest_frame,
 * reconnect and reconnect_max_ms (live sources: see below),
 * keyframes_only=0|1 (default 0; 1 for thumbnails and previews: only the
 * packets the container marks as keyframes are read into the decoder, so
 * nothing else is decoded; fbVideoNextFrame delivers the keyframes one after
 * another, fbVideoFrameAtIndex, fbVideoFrameAtTime and fbVideoFramesAtIndices
 * deliver the last keyframe at or before the frame asked for (the first
 * keyframe for frames presented before it), and FbFrameInfo.pts tells which;
 * it needs exact mode on a stream with frame times, or a live source, and
 * fails the open with FB_VIDEO_BAD_ARGUMENT otherwise), and
 * avpOpenWithOptions' own keys (max_pixels,
 * max_packet_bytes, start_at_keyframe, stream, low_latency,
 * protocol_whitelist, format_whitelist: stream=N makes video stream N the
 * handle's, and frame i the i-th frame of `ffmpeg -map 0:v:N`; low_latency
 * is 1 by default here: a live H.264 camera's picture is delivered once its
 * last slice arrived, low_latency=0 waits for the next picture's first
 * packet as FFmpeg's parser does);
 * max_pixels and max_packet_bytes bound the handle's own decoder too, so a
 * picture that grows above max_pixels later in the stream is never
 * delivered. Every other pair is given to FFmpeg's open as an option
 * (for example rtsp_transport=tcp); one that FFmpeg does not take either
 * fails the open with FB_VIDEO_UNKNOWN_OPTION and a diagnostic line on the
 * standard error stream naming the key. A pair without '=', an empty key or
 * a value a library key does not take fails with FB_VIDEO_BAD_ARGUMENT.
 *
 * Exact mode (the default) reads every packet of the source once at the open
 * (demuxing, no decoding; for HEVC, and for a stream whose first packet is
 * not a keyframe, also decoding the first group of pictures, whose leading
 * pictures the decoder may drop) and so knows each
 * frame's pts, the keyframes, and the frame count a full decode gives:
 * packets flagged discard (MP4 edit lists) are not frames. A frame is
 * reached by seeking to the last keyframe (in decoding order) whose pts is
 * at or below the frame's and decoding until the frame with that pts comes
 * out; no seek is made when the frame lies ahead of the frames decoded and
 * no later keyframe than the next one is needed.
 *
 * In exact mode on a stream with times, frameCount counts the pictures the
 * scan found (less the leading pictures the first group's decoding showed
 * never come out), and index i always names the picture whose packet gave
 * the i-th presentation time, in every call: FrameAtIndex(i), the i-th
 * fbVideoNextFrame from the open, fbVideoFramesAtIndices and the times
 * fbVideoFrameAtTime maps to i. FbFrameInfo.pts is that time (the frame's
 * own, which FFmpeg's best-effort time may replace by a decoding time on a
 * damaged stream). A picture that does not decode, and one decoded after a
 * packet of its group of pictures that the decoder refused or decoded with
 * errors (its pixels would depend on the frames decoded before it), answer
 * FB_VIDEO_DAMAGED_FRAME at their own index, with nothing written; no other
 * picture is ever delivered under that index. fbVideoNextFrame answers
 * FB_VIDEO_DAMAGED_FRAME for such an index too, and the next call goes on
 * with the following index.
 *
 * Approximate mode (seek_mode=approximate) reads nothing at the open but the
 * first frame. Frame i is taken to be presented at start + i / rate (start:
 * the first frame's pts; rate: AvpStreamInfo's frame rate), and the frame
 * delivered for it is the first whose pts is at or after that time less half
 * a frame period; the frame count is the container's, else the duration
 * times the rate. On a constant-rate stream this gives the same frames as
 * exact mode. On a variable-rate stream it does not: index and time then
 * name the frame nearest after the constant-rate time, and the count may
 * differ from the true one.
 *
 * Streams whose packets do not all carry a presentation time (raw Annex B
 * H.264 and HEVC, AVI) have index access only, by counting frames from the
 * start (a frame behind the current position is reached by decoding again
 * from the start, so backward steps cost a decode of everything before
 * them); time access answers FB_VIDEO_NO_TIMES there. Their frames
 * report FFmpeg's best-effort pts: FB_NO_TIME for a raw stream, whose packets
 * carry no time at all. Frame i there is the i-th picture the decoder gives,
 * and frameCount counts the scanned pictures less those of the first group
 * of pictures that do not decode (for HEVC, and for a stream whose first
 * packet is not a keyframe, that group is decoded at the open, so a raw
 * stream starting on a picture whose reference is missing counts only what
 * decodes). When a later picture does not decode either, the indices from
 * the decoded count up to frameCount answer FB_VIDEO_DAMAGED_FRAME.
 *
 * A live source (AvpStreamInfo.isSeekable 0: a pipe, a stream without
 * ranges, an RTSP session, the RTP an SDP file announces) is neither
 * scanned nor rewound: fbVideoNextFrame delivers its frames in order, and
 * index and time access answer FB_VIDEO_NOT_SEEKABLE (FB_VIDEO_OUT_OF_RANGE
 * for a negative index); fbVideoNextFrame answers FB_VIDEO_OUT_OF_RANGE at
 * the end of the stream. A live H.264 source is decoded in
 * FB_DECODER_INPUT_SLICES mode, so its pictures come out whole however the
 * source splits them into packets.
 *
 * Live sources take two more keys; on a seekable source they change nothing.
 * reconnect=0|1 (default 0): when the source ends, fails reading or a read
 * reaches timeout_ms, the handle closes it whole (an RTSP session is torn
 * down) and opens the same source with the same options again, waiting
 * 0.25 s before the first try and twice as long before each next one up to
 * reconnect_max_ms=N (250 to 3600000, default 4000), each wait shortened at
 * random by up to a quarter; a session that delivered starts the waits from
 * 0.25 s again. The pictures the decoder still holds from the old session
 * are delivered first; each new session is decoded from its first keyframe;
 * the first picture delivered from it has FbFrameInfo.reconnected 1, and
 * AvpLiveStats.reconnects counts the sessions opened again. Presentation
 * times never go back: a new session's first picture is presented one frame
 * period after the last one before it, a picture without a time one period
 * after the one before it, and one whose time lies behind the last keeps
 * the last one's. An open answering
 * FB_VIDEO_NOT_FOUND, FB_VIDEO_UNAUTHORIZED, FB_VIDEO_UNKNOWN_OPTION,
 * FB_VIDEO_BAD_ARGUMENT, FB_VIDEO_NOT_A_FILE, FB_VIDEO_NO_DEVICE or
 * FB_VIDEO_NO_MEMORY ends the reconnecting with that code, as does another
 * codec at the same address (FB_VIDEO_CANNOT_OPEN): that call and every
 * later one answer it. While the source is
 * away, fbVideoNextFrame answers FB_VIDEO_DEADLINE once about timeout_ms has
 * passed without a picture, and the next call goes on trying;
 * fbVideoInterrupt ends a wait between tries and an open in progress as it
 * ends a read.
 * newest_frame=0|1 (default 0): the handle starts one thread of its own at
 * the open, which reads and decodes the source as fast as it comes and keeps
 * only the newest decoded picture (at most two pictures are held by the
 * handle: the newest, and the one a delivery converts); fbVideoNextFrame
 * delivers the newest picture not delivered yet, waiting for one up to
 * timeout_ms (0: without bound) and answering FB_VIDEO_DEADLINE when none
 * came, and FbFrameInfo.framesDropped says how many pictures were decoded and
 * replaced since the last delivery. When the thread ends (the end of the
 * source, a failure, a refused reconnect) the calls deliver the picture left
 * and then answer the thread's code. This is the one mode in which the
 * library starts a thread of its own; every other function and mode runs on
 * the host's threads. fbVideoInterrupt ends the wait of a call in progress
 * and the thread's read; fbVideoClose stops the thread and waits for it to
 * end, so no thread of the handle outlives fbVideoClose. A forked child has
 * no such thread: its first fbVideoNextFrame opens the source again (as Fork
 * above says) and starts a thread of the child's own, answering the open's
 * code when that fails.
 *
 * In exact mode the scan has read every packet: a source that ends before
 * them (a file truncated after the open) answers FB_VIDEO_READ_ERROR, never
 * a clean end of the video. A packet above max_packet_bytes answers
 * FB_VIDEO_PACKET_TOO_LARGE, from the open's scan or a delivering call.
 *
 * Output. Layout, pixel codes, scaler flags and colour rules are those of
 * SetOutFrameFormat and FillOutBuffer (a YUV output of a full-range source
 * keeps its range). The default output is BGR24 at the first frame's decoded
 * size. Every call that delivers takes the host buffer's size in bytes and
 * refuses one below fbVideoBufferSize with FB_VIDEO_BUFFER_TOO_SMALL,
 * writing nothing. The info argument of the delivering calls may be NULL;
 * otherwise its structSize must be at least FB_FRAME_INFO_SIZE_V1 (else
 * FB_VIDEO_BAD_ARGUMENT, nothing written). */

/* Opens a path or URL and chooses its first video stream. *video is NULL
 * after every failure.
 * Returns: FB_VIDEO_OK; FB_VIDEO_BAD_ARGUMENT for a NULL source or video, or
 * malformed options; FB_VIDEO_NO_MEMORY for no memory; FB_VIDEO_CANNOT_OPEN
 * when the source cannot be opened or probed, has no video stream, no decoder
 * opens for it, or it holds no frame; FB_VIDEO_NO_DEVICE for device=cuda:N
 * without a usable GPU or driver; FB_VIDEO_READ_ERROR / FB_VIDEO_DEADLINE
 * when the scan failed reading / hit the deadline; FB_VIDEO_PACKET_TOO_LARGE
 * when the scan met a packet above max_packet_bytes; FB_VIDEO_UNKNOWN_OPTION
 * for an option nobody takes; the reader's told-apart open failures as their
 * video codes (FB_VIDEO_NOT_FOUND ... FB_VIDEO_NO_VIDEO, FB_VIDEO_NOT_A_FILE,
 * FB_VIDEO_NO_VIDEO_DATA); FB_VIDEO_INDEX_TOO_LARGE when exact mode's index
 * would pass max_index_bytes (the scan stops there, and everything is
 * released); FB_VIDEO_NO_SUCH_STREAM when stream=N names a video stream the
 * source lacks. */
FRAMEBRIDGE_API int32_t fbVideoOpen(const char* source, const char* options, void** video);

/* As fbVideoOpen for a container held in host memory, borrowed until
 * fbVideoClose and never read outside [block, block + size).
 * Returns: as fbVideoOpen; FB_VIDEO_BAD_ARGUMENT also for a NULL block or a
 * size of 0 or below. */
FRAMEBRIDGE_API int32_t fbVideoOpenMemory(const uint8_t* block, int64_t size, const char* options,
                                          void** video);

/* The stream facts as avpGetStreamInfo gives them, except that frameCount is
 * the exact count in exact mode (the pictures the scan found, as the video
 * family's introduction says; damaged ones included).
 * Returns: FB_VIDEO_OK; FB_VIDEO_NULL_HANDLE for a NULL handle;
 * FB_VIDEO_BAD_ARGUMENT for a NULL info or info->structSize below
 * FB_AVP_STREAM_INFO_SIZE_V1 (nothing written). */
FRAMEBRIDGE_API int32_t fbVideoGetStreamInfo(void* video, AvpStreamInfo* info);

/* States the output: a pixel code (FB_PIXEL_CODE_*), a size (both > 0, or
 * both 0 for the first frame's decoded size, which stays even when the
 * stream's picture size changes: later frames are scaled to it) and scaler
 * flags: <= 0 for the library's choice, or exactly one of libswscale's
 * methods (SWS_FAST_BILINEAR 0x1, SWS_BILINEAR 0x2, SWS_BICUBIC 0x4, SWS_X
 * 0x8, SWS_POINT 0x10, SWS_AREA 0x20, SWS_BICUBLIN 0x40, SWS_GAUSS 0x80,
 * SWS_SINC 0x100, SWS_LANCZOS 0x200, SWS_SPLINE 0x400) with any of its
 * options SWS_PRINT_INFO 0x1000, SWS_FULL_CHR_H_INT 0x2000,
 * SWS_FULL_CHR_H_INP 0x4000, SWS_DIRECT_BGR 0x8000, SWS_ACCURATE_RND
 * 0x40000, SWS_BITEXACT 0x80000, SWS_ERROR_DIFFUSION 0x800000. New flags
 * take effect at the next delivery, also when nothing else changed.
 * Returns: FB_VIDEO_OK; FB_VIDEO_NULL_HANDLE for a NULL handle;
 * FB_VIDEO_BAD_ARGUMENT for a code outside the table, a negative size, one
 * side 0, a size FFmpeg cannot lay out, or other scaler flags (the output in
 * force is then unchanged). */
FRAMEBRIDGE_API int32_t fbVideoSetOutput(void* video, int32_t pixelCode, int32_t width,
                                         int32_t height, int32_t scalerFlags);

/* Bytes one output frame needs at alignment 1 (no extra tail). A delivery
 * writes the frame into exactly that many bytes from the start of its buffer
 * (of each frame's place in fbVideoFramesAtIndices) and no byte before or
 * after them.
 * Returns: the size in bytes; FB_VIDEO_NULL_HANDLE for a NULL handle. */
FRAMEBRIDGE_API int64_t fbVideoBufferSize(void* video);

/* Turns every later delivery clockwise by `degrees` (0, 90, 180, 270) as
 * SetOutRotation does, or by the stream's own rotation for FB_ROTATE_AUTO;
 * the option rotate= states the same at the open. An output size left to the
 * decoded one (the default, or fbVideoSetOutput with 0 x 0) becomes the
 * turned first frame's size, and fbVideoBufferSize follows; a stated size
 * is kept.
 * Returns: FB_VIDEO_OK; FB_VIDEO_NULL_HANDLE for a NULL handle;
 * FB_VIDEO_BAD_ARGUMENT for any other angle (the turn in force is kept). */
FRAMEBRIDGE_API int32_t fbVideoSetRotation(void* video, int32_t degrees);

/* Delivers a rectangle of every later frame, as SetOutCrop cuts it (x, y,
 * width, height in the decoded picture, origin moved onto the chroma grid;
 * all four 0 for the whole picture), before the turn and the scaling. An
 * output size left to the decoded one becomes the rectangle's size
 * (turned), and fbVideoBufferSize follows; a stated size is kept. A later
 * frame the rectangle does not fit answers FB_VIDEO_DECODE_FAILED.
 * Returns: FB_VIDEO_OK; FB_VIDEO_NULL_HANDLE for a NULL handle;
 * FB_VIDEO_BAD_ARGUMENT for a negative value, one side 0 while another value
 * is not, or a rectangle outside the first frame's picture (the rectangle in
 * force is kept). */
FRAMEBRIDGE_API int32_t fbVideoSetCrop(void* video, int32_t x, int32_t y, int32_t width,
                                       int32_t height);

/* States the input's colour matrix and range over the stream's tags, and
 * the range of YUV outputs, as SetOutColorOverride does for every later
 * frame; the options color_space=NAME (FFmpeg's names: bt709, bt470bg,
 * smpte170m, bt2020nc, ...), color_range=limited|full and
 * out_range=limited|full state the same at the open.
 * Returns: FB_VIDEO_OK; FB_VIDEO_NULL_HANDLE for a NULL handle;
 * FB_VIDEO_BAD_ARGUMENT for a number FFmpeg does not define, or 2 or 3 as a
 * colour space (the statements in force are kept). */
FRAMEBRIDGE_API int32_t fbVideoSetColorOverride(void* video, int32_t colorSpace, int32_t colorRange,
                                                int32_t outputRange);

/* Delivers the next frame in presentation order: frame 0 after the open,
 * after any other delivery the frame following the one delivered, and after
 * fbVideoFramesAtIndices the frame following its highest index.
 * Returns: FB_VIDEO_OK; FB_VIDEO_BAD_ARGUMENT for a NULL buffer or bad info;
 * FB_VIDEO_OUT_OF_RANGE at the end of the video; FB_VIDEO_BUFFER_TOO_SMALL
 * for a buffer too small; FB_VIDEO_NULL_HANDLE for a NULL handle;
 * FB_VIDEO_READ_ERROR / FB_VIDEO_DEADLINE for a read error (also during a
 * seek, and a source that ends before the packets the exact scan found) / the
 * deadline or fbVideoInterrupt (also during a seek);
 * FB_VIDEO_PACKET_TOO_LARGE for a packet above max_packet_bytes;
 * FB_VIDEO_DAMAGED_FRAME (exact mode) for a damaged picture, nothing written,
 * the next call going on with the following index; FB_VIDEO_DECODE_FAILED
 * when the frame could not be decoded or converted; after a fork, the code of
 * a reopen that failed (see Fork above); with reconnect=1, the code of a
 * reopen no retry mends (FB_VIDEO_NOT_FOUND, FB_VIDEO_UNAUTHORIZED, ...: see
 * the live keys above). */
FRAMEBRIDGE_API int32_t fbVideoNextFrame(void* video, uint8_t* buffer, int64_t bufferSize,
                                         FbFrameInfo* info);

/* Delivers frame `index`.
 * Returns: FB_VIDEO_OK; FB_VIDEO_OUT_OF_RANGE for an index below 0 or at or
 * above the frame count; FB_VIDEO_NOT_SEEKABLE on a live source;
 * FB_VIDEO_DAMAGED_FRAME (exact mode) when that index's picture is damaged,
 * nothing written; the rest as fbVideoNextFrame. */
FRAMEBRIDGE_API int32_t fbVideoFrameAtIndex(void* video, int64_t index, uint8_t* buffer,
                                            int64_t bufferSize, FbFrameInfo* info);

/* Delivers the frame displayed at `seconds` on the stream's clock: the last
 * frame whose pts is at or below it.
 * Returns: FB_VIDEO_OK; FB_VIDEO_BAD_ARGUMENT for NaN; FB_VIDEO_OUT_OF_RANGE
 * for a time before the first frame's pts or at or after the end (the last
 * frame's pts plus its duration); FB_VIDEO_NO_TIMES for a stream without
 * times (in approximate mode also one without a frame rate or a first time);
 * FB_VIDEO_NOT_SEEKABLE on a live source; the rest as fbVideoNextFrame. */
FRAMEBRIDGE_API int32_t fbVideoFrameAtTime(void* video, double seconds, uint8_t* buffer,
                                           int64_t bufferSize, FbFrameInfo* info);

/* Delivers `count` frames by index, in any order and with repeats: frame k
 * of the request goes to buffer + k * frameStride and, when infos is not
 * NULL, is described in infos[k]. The frames are decoded in ascending order
 * with at most one seek per group of pictures needed.
 *
 * With batch_threads other than 1, a software decoder, exact mode and a
 * stream with times, a batch whose frames are reached from more than one
 * keyframe is spread over min(batch_threads, those keyframes) workers (for
 * 0, the number of cores, up to 64): each has its own reader of the
 * same source (opened again as after a fork: a network source gets another
 * connection per worker) and its own decoder on one thread, and all share
 * the handle's exact index (no scan). Each worker, as it becomes free, takes
 * the next group of pictures in ascending order. A batch whose frames are
 * all reached from one keyframe goes to one worker whose decoder runs
 * batch_threads frame threads (0: FFmpeg's choice). The frames, infos and
 * codes are those of batch_threads=1, repeats and any order included: on a
 * failure after the checks the code is that of the lowest failing index
 * (the one the one-thread batch stops at), and every request for a lower
 * index has been written. The handle's own decoder is left as it was, and
 * fbVideoNextFrame goes on after the highest index as always. Workers are
 * made on the calling thread at the first batch that needs them and kept,
 * each with the memory of a reader and a decoder, until fbVideoClose (a
 * forked child makes its own); the threads that run them are started and
 * ended inside the call, which returns once every one has ended (the
 * frame-threaded worker's decoder keeps FFmpeg's own threads, idle, until
 * fbVideoClose, as threads=N does for the handle's own decoder).
 * fbVideoInterrupt reaches every worker. A worker that cannot be made leaves
 * its groups to the others; with none, the handle's own decoder decodes the
 * batch.
 * Returns: FB_VIDEO_OK (also for count 0); FB_VIDEO_BAD_ARGUMENT for NULL
 * indices or buffer, a negative count, count * frameStride beyond int64, or
 * an infos entry whose structSize is too small; FB_VIDEO_OUT_OF_RANGE for an
 * index out of range; FB_VIDEO_NOT_SEEKABLE for count > 0 on a live source;
 * FB_VIDEO_BUFFER_TOO_SMALL for a frameStride below fbVideoBufferSize;
 * FB_VIDEO_NULL_HANDLE for a NULL handle (all these with nothing written); on
 * a later failure (FB_VIDEO_READ_ERROR, FB_VIDEO_DEADLINE,
 * FB_VIDEO_PACKET_TOO_LARGE, FB_VIDEO_DAMAGED_FRAME for an index whose
 * picture is damaged, FB_VIDEO_DECODE_FAILED, a failed reopen after a fork)
 * some of the frames may have been written. */
FRAMEBRIDGE_API int32_t fbVideoFramesAtIndices(void* video, const int64_t* indices, int32_t count,
                                               uint8_t* buffer, int64_t frameStride,
                                               FbFrameInfo* infos);

/* Makes the call another thread is making on this video handle return
 * within about 100 ms with FB_VIDEO_DEADLINE: the one exception to "one
 * handle, one thread", as avpInterrupt is for a reader. The handle is then
 * good only for fbVideoClose; every later call that reads answers
 * FB_VIDEO_DEADLINE, a seek's failure included. It may also race
 * fbVideoClose on another thread (a watchdog cannot know when the host
 * closes): until fbVideoClose returns it is safe at any moment
 * (fbVideoClose waits for an fbVideoInterrupt in progress; one that comes
 * while fbVideoClose runs does nothing and returns FB_VIDEO_OK). A call after
 * fbVideoClose has returned names an invalid handle.
 * Returns: FB_VIDEO_OK (also for one that comes while fbVideoClose runs);
 * FB_VIDEO_NULL_HANDLE for a NULL handle. */
FRAMEBRIDGE_API int32_t fbVideoInterrupt(void* video);

/* Releases the video and everything it owns; NULL is a harmless no-op. The
 * handle is invalid afterwards.
 * Returns: FB_VIDEO_OK, also for NULL. */
FRAMEBRIDGE_API int32_t fbVideoClose(void* video);

/* Added to the video family. */

/* As fbVideoOpen for a source read through the host's callbacks (copied; see
 * FbIoCallbacks for their rules: the open fails without calling close, a
 * handle calls it once at fbVideoClose). Exact mode reads the source through
 * them once at the open, then seeks back; a source without a seek callback
 * is live. After a fork, the child's first delivering call opens the source
 * again through the same callbacks (the child's copy of the host's data) and
 * the child's fbVideoClose calls close once for the child.
 * Returns: as fbVideoOpen; FB_VIDEO_BAD_ARGUMENT also for a NULL io, a NULL
 * read callback or io->structSize below sizeof(FbIoCallbacks) (nothing
 * called); FB_VIDEO_READ_ERROR when read answered an error. */
FRAMEBRIDGE_API int32_t fbVideoOpenCallbacks(const FbIoCallbacks* io, const char* options,
                                             void** video);

/* The lists exact mode's index holds, read without decoding anything. Both
 * write *count, the whole length of the list, and write the list itself only
 * when capacity holds all of it (a capacity of 0 with a NULL array asks for
 * the length alone).
 * fbVideoKeyframeIndices: the indices (in ascending order) of the frames
 * whose packets the container marks as keyframes, where decoding can start.
 * fbVideoFrameTimes: each frame's pts, in the stream's time base, frame 0
 * first: pts[i] is the time FbFrameInfo.pts reports for frame i and the first
 * time fbVideoFrameAtTime maps to i.
 * Returns: FB_VIDEO_OK; FB_VIDEO_BUFFER_TOO_SMALL for a capacity below the
 * length (only *count written); FB_VIDEO_BAD_ARGUMENT for a NULL count, a
 * negative capacity, a NULL array with a capacity above 0, or a handle in
 * approximate mode (it has no index); FB_VIDEO_NO_TIMES for a stream whose
 * frames carry no times; FB_VIDEO_NOT_SEEKABLE for a live source;
 * FB_VIDEO_NULL_HANDLE for a NULL handle (nothing written on these). */
FRAMEBRIDGE_API int32_t fbVideoKeyframeIndices(void* video, int64_t* indices, int64_t capacity,
                                               int64_t* count);
FRAMEBRIDGE_API int32_t fbVideoFrameTimes(void* video, int64_t* pts, int64_t capacity,
                                          int64_t* count);

/* FFmpeg's name of a pixel format given as FFmpeg's number (AVPixelFormat, as
 * AvpStreamInfo.pixelFormat and FbFrameInfo.pixelFormat give it): "yuv420p",
 * "yuv420p10le", "nv12", ...
 * Returns: a static text, never NULL for a known format and never to be
 * freed; NULL for a number that names no format of this FFmpeg (-1, unknown,
 * included). */
FRAMEBRIDGE_API const char* fbPixelFormatName(int32_t pixelFormat);

/* Added to the video family: fills *stats (up to stats->structSize bytes)
 * with the handle's counts (AvpLiveStats), kept across reconnects. Safe to
 * call from another thread while one delivers.
 * Returns: FB_VIDEO_OK; FB_VIDEO_NULL_HANDLE for a NULL handle;
 * FB_VIDEO_BAD_ARGUMENT for a NULL stats or stats->structSize below
 * sizeof(AvpLiveStats) of this version (nothing written). */
FRAMEBRIDGE_API int32_t fbVideoGetLiveStats(void* video, AvpLiveStats* stats);

/* ------------------------------------------------------------------------ */
/* Diagnostics (all added)                                                   */
/* ------------------------------------------------------------------------ */

/* The text of a result code of a family (FB_FAMILY_*), in the manner of
 * strerror.
 * Returns: a static English text, never NULL, never to be freed: for each
 * code of FB_<FAMILY>_RESULTS, its text there; for FFmpeg's own error codes
 * (below -6, where a family does not name them) a text naming them as FFmpeg
 * errors with their number; for another code "not a result code of this
 * family"; for an unknown family "unknown result family". */
FRAMEBRIDGE_API const char* DescribeResult(int32_t family, int32_t code);

/* The library's version. A host compares it with its own header's
 * FB_VERSION_NUMBER to find a library older than it was built for.
 * Returns: major * 10000 + minor * 100 + patch (400 for 0.4.0), the
 * FB_VERSION_NUMBER of the header the library was built with. */
FRAMEBRIDGE_API int32_t GetLibraryVersion(void);

/* Log capture. FFmpeg's messages and the library's own diagnostic lines
 * (FFmpeg's error level, 16) go to `callback`, one complete line per call
 * without its newline, from whatever thread produced the line; calls are
 * made one at a time. NULL restores the standard error stream, one line per
 * write. Once this returns, the previous callback is not called again. The
 * callback must not call fbSetLogCallback itself. Credentials never appear
 * in any line, on the callback or on standard error: every line is masked
 * as fbMaskCredentials masks text, before lines longer than 2047 bytes are
 * split, so a credential cut by the split or printed by FFmpeg in several
 * pieces is masked too. The library routes FFmpeg's logging through
 * itself from its first use (an open, a decoder or converter creation, or
 * these functions), also when no callback is set; a host that installs its
 * own av_log callback afterwards takes FFmpeg's messages over.
 * Returns: nothing. */
FRAMEBRIDGE_API void fbSetLogCallback(void (*callback)(int32_t level, const char* line, void* user),
                                      void* user);

/* Sets FFmpeg's log level (AV_LOG_QUIET -8, AV_LOG_ERROR 16, AV_LOG_WARNING
 * 24, AV_LOG_INFO 32, AV_LOG_DEBUG 48, ...): messages above it are dropped,
 * the library's own lines included. Without this call every decoder
 * creation puts the level at AV_LOG_ERROR; once a host has set a level,
 * decoder creation leaves it alone.
 * Returns: nothing. */
FRAMEBRIDGE_API void fbSetLogLevel(int32_t level);

/* Copies `text` to `out` with its credentials replaced by "***", as the
 * library masks every line it logs: the user information of each URL (from
 * "scheme://" up to the last "@" of the authority, which ends at the first
 * "/", "?" or "#" or at a line end: in rtsp://admin:p@ss w@cam/ it is
 * "admin:p@ss w"), and the value of each Authorization or
 * Proxy-Authorization header after its scheme word ("Authorization: Basic
 * ***", "Authorization: Digest ***"; a value of one word becomes "***").
 * The masked text and a NUL are written only when outSize is larger than its
 * length; a shorter buffer is left untouched, so a host may call with out
 * NULL and outSize 0 to learn the length, then again with length + 1 bytes.
 * Keeps no state; safe on any thread.
 * Returns: the length of the masked text in bytes, without its terminating
 * NUL; FB_VIDEO_BAD_ARGUMENT (DescribeResult of FB_FAMILY_VIDEO) with nothing
 * written for a NULL text, a NULL out with outSize above 0, a negative
 * outSize, or a masked text of INT32_MAX bytes or more. */
FRAMEBRIDGE_API int32_t fbMaskCredentials(const char* text, char* out, int32_t outSize);

#ifdef __cplusplus
}
#endif

#endif /* FRAMEBRIDGE_H */
