/*
 * Self-test of the CUDA driver stand-in: loads it through FFmpeg's own
 * loader (ffnvcodec's dynlink_loader.h, every symbol FFmpeg resolves) and
 * checks contexts, memory, kernels, NVDEC pictures, failure injection and
 * the ledger. Run with the stand-in's folder on LD_LIBRARY_PATH.
 */
#define _GNU_SOURCE
#include <ffnvcodec/dynlink_loader.h>

#include "cuda_standin.h"

#include <dlfcn.h>
#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int g_pass, g_fail;

/* The condition is evaluated once, so calls with side effects can be placed inside it. The
   do/while form makes the macro a single statement that works in an unbraced if or for. */
#define CHECK(cond)                                                              \
    do {                                                                         \
        if (cond)                                                                \
            g_pass++;                                                            \
        else {                                                                   \
            g_fail++;                                                            \
            fprintf(stderr, "FAIL %s:%d: %s\n", __FILE__, __LINE__, #cond);      \
        }                                                                        \
    } while (0)
/* The cast lets a CUresult be compared with a plain number, such as 801, without enum comparison
   warnings. */
#define CHECK_RC(call, want) CHECK((int)(call) == (want))

/* Both tables are filled by the ffnvcodec loaders in main; cu is released and loaded a second time
   near the end. */
static CudaFunctions *cu;
static CuvidFunctions *cv;
static cuda_standin_set_failures_fn *set_failures;
static cuda_standin_call_count_fn *call_count;
static cuda_standin_set_device_count_fn *set_device_count;
static cuda_standin_ledger_fn *ledger;

/* Owned by main, which creates and destroys it. Between groups it is on no thread's stack, so a
   test must push it before making calls that need a current context. */
static CUcontext g_ctx;

/* ---- a PTX-like module naming the kernels used below -------------------- */
static const char g_ptx[] =
    ".version 3.2\n.target sm_30\n"
    ".visible .entry Subsample_Nearest_yuv420p_yuv420p(\n)\n{\n}\n"
    ".visible .entry Subsample_Bilinear_yuv420p_yuv420p(\n)\n{\n}\n"
    ".visible .entry Subsample_Bicubic_yuv420p_yuv420p(\n)\n{\n}\n"
    ".visible .entry Subsample_Nearest_yuv420p_p010le(\n)\n{\n}\n"
    ".visible .entry Subsample_Bilinear_nv12_yuv420p_uv(\n)\n{\n}\n"
    ".visible .entry Subsample_Nearest_p010le_nv12(\n)\n{\n}\n"
    ".visible .entry Some_Other_Kernel(\n)\n{\n}\n";

/* Needs a current context. Returns 0 when the allocation fails, after counting the failure; the
   caller owns the block. */
static CUdeviceptr dalloc(size_t n)
{
    CUdeviceptr p = 0;
    CHECK_RC(cu->cuMemAlloc(&p, n), 0);
    return p;
}

/* Both pitches and w are in bytes, so 16-bit samples need twice the sample count as width. */
static void upload(CUdeviceptr d, size_t pitch, const void *h, size_t hpitch, size_t w, size_t rows)
{
    CUDA_MEMCPY2D c = { 0 };
    c.srcMemoryType = CU_MEMORYTYPE_HOST;
    c.srcHost = h;
    c.srcPitch = hpitch;
    c.dstMemoryType = CU_MEMORYTYPE_DEVICE;
    c.dstDevice = d;
    c.dstPitch = pitch;
    c.WidthInBytes = w;
    c.Height = rows;
    CHECK_RC(cu->cuMemcpy2D(&c), 0);
}

/* Copies with the asynchronous call and then waits on the default stream, because the host buffer
   may not be read before the copy has completed. */
static void download(void *h, size_t hpitch, CUdeviceptr d, size_t pitch, size_t w, size_t rows)
{
    CUDA_MEMCPY2D c = { 0 };
    c.srcMemoryType = CU_MEMORYTYPE_DEVICE;
    c.srcDevice = d;
    c.srcPitch = pitch;
    c.dstMemoryType = CU_MEMORYTYPE_HOST;
    c.dstHost = h;
    c.dstPitch = hpitch;
    c.WidthInBytes = w;
    c.Height = rows;
    CHECK_RC(cu->cuMemcpy2DAsync(&c, NULL), 0);
    CHECK_RC(cu->cuStreamSynchronize(NULL), 0);
}

/* Here w counts texels, not bytes: two-channel chroma passes half its byte width. With as_int the
   kernel reads raw integers; without it, integer formats are read as floats normalised to 0..1.
   The memory must outlive the texture. */
static CUtexObject make_tex(CUdeviceptr p, size_t pitch, int w, int h, int bytes, int ch, int linear, int as_int)
{
    CUDA_RESOURCE_DESC r = { 0 };
    r.resType = CU_RESOURCE_TYPE_PITCH2D;
    r.res.pitch2D.devPtr = p;
    r.res.pitch2D.format = bytes == 1 ? CU_AD_FORMAT_UNSIGNED_INT8 : CU_AD_FORMAT_UNSIGNED_INT16;
    r.res.pitch2D.numChannels = (unsigned)ch;
    r.res.pitch2D.width = (size_t)w;
    r.res.pitch2D.height = (size_t)h;
    r.res.pitch2D.pitchInBytes = pitch;
    CUDA_TEXTURE_DESC t = { 0 };
    t.filterMode = linear ? CU_TR_FILTER_MODE_LINEAR : CU_TR_FILTER_MODE_POINT;
    t.flags = as_int ? CU_TRSF_READ_AS_INTEGER : 0;
    CUtexObject o = 0;
    CHECK_RC(cu->cuTexObjectCreate(&o, &r, &t, NULL), 0);
    return o;
}

/* Returns the result instead of checking it, since some callers expect a refusal. The grid is
   rounded up to blocks of 32x16: a 4x2 target gives (4 + 31) / 32 = 1 by (2 + 15) / 16 = 1 block.
   dpitch is in bytes, also for 16-bit output. */
static int launch(CUfunction f, CUtexObject tex[4], CUdeviceptr dst[4], int dw, int dh, int dpitch, int sw, int sh)
{
    float param = 999999.0f;
    /* Kernel parameters are passed as pointers to their values, in the kernel's own parameter
       order: four textures, four destinations, then the sizes. Reordering entries would still
       compile but hand the kernel wrong values. */
    void *args[] = { &tex[0], &tex[1], &tex[2], &tex[3], &dst[0], &dst[1], &dst[2], &dst[3],
                     &dw, &dh, &dpitch, &sw, &sh, &param };
    return (int)cu->cuLaunchKernel(f, (unsigned)(dw + 31) / 32, (unsigned)(dh + 15) / 16, 1, 32, 16, 1, 0, NULL,
                                   args, NULL);
}

static void test_kernels(void)
{
    CHECK_RC(cu->cuCtxPushCurrent(g_ctx), 0);
    CUmodule mod;
    CHECK_RC(cu->cuModuleLoadData(&mod, g_ptx), 0);
    CUfunction fn, fb, fc, fp, fuv, fpn, other;
    CHECK_RC(cu->cuModuleGetFunction(&fn, mod, "Subsample_Nearest_yuv420p_yuv420p"), 0);
    CHECK_RC(cu->cuModuleGetFunction(&fb, mod, "Subsample_Bilinear_yuv420p_yuv420p"), 0);
    CHECK_RC(cu->cuModuleGetFunction(&fc, mod, "Subsample_Bicubic_yuv420p_yuv420p"), 0);
    CHECK_RC(cu->cuModuleGetFunction(&fp, mod, "Subsample_Nearest_yuv420p_p010le"), 0);
    CHECK_RC(cu->cuModuleGetFunction(&fuv, mod, "Subsample_Bilinear_nv12_yuv420p_uv"), 0);
    CHECK_RC(cu->cuModuleGetFunction(&fpn, mod, "Subsample_Nearest_p010le_nv12"), 0);
    /* Not in the image: not found, as FFmpeg expects for unsupported pairs. */
    CUfunction nf;
    /* 500 is CUDA_ERROR_NOT_FOUND. */
    CHECK_RC(cu->cuModuleGetFunction(&nf, mod, "Subsample_Nearest_yuv420p_bgr0"), 500);
    /* In the image but not emulated: found, launch not supported. */
    CHECK_RC(cu->cuModuleGetFunction(&other, mod, "Some_Other_Kernel"), 0);

    /* An 8x4 source with distinct values; 4x2 destination (2:1). */
    enum { SW = 8, SH = 4, DW = 4, DH = 2 };
    uint8_t src[SH][SW];
    /* Row 0 holds 10, 14, 16, 20, 22, 26, 28, 32, and each further row adds 20. The maximum is 92,
       so nothing wraps in 8 bits, and reading a wrong texel shows up as a wrong value. */
    for (int y = 0; y < SH; y++)
        for (int x = 0; x < SW; x++)
            src[y][x] = (uint8_t)(10 + 20 * y + 3 * x + (x & 1));
    /* Equals the texture alignment that main checks, so these rows are suitably aligned for a
       pitched 2D texture. */
    size_t pitch = 512;
    CUdeviceptr s = dalloc(pitch * SH), d = dalloc(pitch * DH);
    upload(s, pitch, src, SW, SW, SH);
    uint8_t out[DH][DW];

    CUtexObject tp[4] = { make_tex(s, pitch, SW, SH, 1, 1, 0, 1), 0, 0, 0 };
    CUdeviceptr dst[4] = { d, 0, 0, 0 };
    CHECK_RC(launch(fn, tp, dst, DW, DH, (int)pitch, SW, SH), 0);
    download(out, DW, d, pitch, DW, DH);
    int ok = 1;
    /* Output (0,0) samples at 0.5 * 2 = 1 in both directions, so it must be src[1][1] = 34. */
    for (int y = 0; y < DH; y++)
        for (int x = 0; x < DW; x++)
            ok &= out[y][x] == src[2 * y + 1][2 * x + 1]; /* floor((x+0.5)*2) */
    CHECK(ok);

    CUtexObject tl[4] = { make_tex(s, pitch, SW, SH, 1, 1, 1, 1), 0, 0, 0 };
    CHECK_RC(launch(fb, tl, dst, DW, DH, (int)pitch, SW, SH), 0);
    download(out, DW, d, pitch, DW, DH);
    ok = 1;
    for (int y = 0; y < DH; y++)
        for (int x = 0; x < DW; x++) {
            /* For output (0,0) the four texels are 10, 14, 30 and 34. Their sum is 88, and (88 +
               2) >> 2 gives 22. */
            int sum = src[2 * y][2 * x] + src[2 * y][2 * x + 1] + src[2 * y + 1][2 * x] + src[2 * y + 1][2 * x + 1];
            ok &= out[y][x] == (sum + 2) >> 2; /* 2:1 bilinear = rounded 2x2 box */
        }
    CHECK(ok);

    /* Unlike the two textures above, this one is read as normalised floats, so the bicubic result
       passes through floating point and is compared with a tolerance of 1. */
    CUtexObject tc[4] = { make_tex(s, pitch, SW, SH, 1, 1, 0, 0), 0, 0, 0 };
    CHECK_RC(launch(fc, tc, dst, DW, DH, (int)pitch, SW, SH), 0);
    download(out, DW, d, pitch, DW, DH);
    ok = 1;
    for (int y = 0; y < DH; y++)
        for (int x = 0; x < DW; x++) {
            int sum = src[2 * y][2 * x] + src[2 * y][2 * x + 1] + src[2 * y + 1][2 * x] + src[2 * y + 1][2 * x + 1];
            /* default bicubic (A = 0) at 2:1: weights 1/2, 1/2; truncated */
            ok &= abs(out[y][x] - sum / 4) <= 1;
        }
    CHECK(ok);

    /* 8-bit to P010: (v | v << 8) & 0xffc0 */
    uint16_t o16[DH][DW];
    CHECK_RC(launch(fp, tp, dst, DW, DH, (int)pitch, SW, SH), 0);
    /* Each sample now takes two bytes, so the row width and host pitch double while the device
       pitch stays the same. */
    download(o16, DW * 2, d, pitch, DW * 2, DH);
    ok = 1;
    for (int y = 0; y < DH; y++)
        for (int x = 0; x < DW; x++) {
            /* The last output pixel reads src[3][7] = 92, or 0x5c. Repeating the byte gives
               0x5c5c, and clearing the low six bits leaves 0x5c40. */
            unsigned v = src[2 * y + 1][2 * x + 1];
            ok &= o16[y][x] == ((v | (v << 8)) & 0xffc0);
        }
    CHECK(ok);

    /* NV12 chroma (2 channels) to planar U and V. */
    uint8_t uv[SH][SW]; /* 4x4 pairs */
    /* U rises from 100 to 115 while V falls from 200 to 185. The ranges do not overlap, so swapped
       output planes would fail the comparison. */
    for (int y = 0; y < SH; y++)
        for (int x = 0; x < SW / 2; x++) {
            uv[y][2 * x] = (uint8_t)(100 + x + 4 * y);
            uv[y][2 * x + 1] = (uint8_t)(200 - x - 4 * y);
        }
    CUdeviceptr suv = dalloc(pitch * SH), du = dalloc(pitch * 2), dv = dalloc(pitch * 2);
    upload(suv, pitch, uv, SW, SW, SH);
    /* The chroma kernel takes its input from texture slot 1 and writes U and V to destination
       slots 1 and 2; the remaining slots stay 0. */
    CUtexObject tuv[4] = { 0, make_tex(suv, pitch, SW / 2, SH, 1, 2, 1, 1), 0, 0 };
    CUdeviceptr duv[4] = { 0, du, dv, 0 };
    CHECK_RC(launch(fuv, tuv, duv, 2, 2, (int)pitch, SW / 2, SH), 0);
    uint8_t ou[2][2], ov[2][2];
    download(ou, 2, du, pitch, 2, 2);
    download(ov, 2, dv, pitch, 2, 2);
    ok = 1;
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 2; x++) {
            /* One output sample covers two U/V pairs, hence the step of 4 bytes. At (0,0), U sums
               100 + 101 + 104 + 105 = 410 and gives 103, where truncation would give 102; V sums
               to 790 and gives 198. */
            int su = uv[2 * y][4 * x] + uv[2 * y][4 * x + 2] + uv[2 * y + 1][4 * x] + uv[2 * y + 1][4 * x + 2];
            int sv = uv[2 * y][4 * x + 1] + uv[2 * y][4 * x + 3] + uv[2 * y + 1][4 * x + 1] + uv[2 * y + 1][4 * x + 3];
            ok &= ou[y][x] == (su + 2) >> 2 && ov[y][x] == (sv + 2) >> 2;
        }
    CHECK(ok);

    /* P010 to NV12: v >> 8 */
    uint16_t s16[SH][SW];
    /* The largest value before the shift is 37 * 7 + 101 * 3 = 562, which fits in 10 bits, so the
       shifted sample fits in 16 bits with its low six bits clear. */
    for (int y = 0; y < SH; y++)
        for (int x = 0; x < SW; x++)
            s16[y][x] = (uint16_t)((37 * x + 101 * y) << 6);
    CUdeviceptr s2 = dalloc(pitch * SH);
    upload(s2, pitch, s16, SW * 2, SW * 2, SH);
    CUtexObject t16[4] = { make_tex(s2, pitch, SW, SH, 2, 1, 0, 1), 0, 0, 0 };
    CHECK_RC(launch(fpn, t16, dst, DW, DH, (int)pitch, SW, SH), 0);
    download(out, DW, d, pitch, DW, DH);
    ok = 1;
    /* The fraction is cut off, not rounded: s16[1][1] is 138 << 6 = 8832, and 8832 / 256 = 34.5
       has to come out as 34. */
    for (int y = 0; y < DH; y++)
        for (int x = 0; x < DW; x++)
            ok &= out[y][x] == s16[2 * y + 1][2 * x + 1] >> 8;
    CHECK(ok);

    /* Misuse is refused: a destination that leaves its allocation. */
    CUdeviceptr small = dalloc(64);
    CUdeviceptr dsmall[4] = { small, 0, 0, 0 };
    CHECK_RC(launch(fn, tp, dsmall, DW, DH, (int)pitch, SW, SH), 700);
    CHECK_RC(launch(other, tp, dst, DW, DH, (int)pitch, SW, SH), 801);
    /* A texture past the end of its allocation. */
    CUDA_RESOURCE_DESC r = { 0 };
    r.resType = CU_RESOURCE_TYPE_PITCH2D;
    r.res.pitch2D.devPtr = small;
    r.res.pitch2D.format = CU_AD_FORMAT_UNSIGNED_INT8;
    r.res.pitch2D.numChannels = 1;
    /* Two rows of 64 bytes need 128 bytes, twice what the block holds. Creation fails, so there is
       no texture in bad to destroy later. */
    r.res.pitch2D.width = 64;
    r.res.pitch2D.height = 2;
    r.res.pitch2D.pitchInBytes = 64;
    CUDA_TEXTURE_DESC td = { 0 };
    CUtexObject bad;
    CHECK_RC(cu->cuTexObjectCreate(&bad, &r, &td, NULL), 1);

    /* Out-of-range 2D copy. */
    CUDA_MEMCPY2D c = { 0 };
    c.srcMemoryType = CU_MEMORYTYPE_HOST;
    c.srcHost = src;
    c.srcPitch = SW;
    c.dstMemoryType = CU_MEMORYTYPE_DEVICE;
    c.dstDevice = small;
    c.dstPitch = 64;
    c.WidthInBytes = 8;
    /* The second row would cover bytes 64 to 71 of a 64-byte block, so the copy is refused
       although its first row fits. */
    c.Height = 2;
    CHECK_RC(cu->cuMemcpy2D(&c), 1);

    /* The chroma texture sits in slot 1, so the last round takes tuv[1]; the others use slot 0.
       Textures go before the memory they refer to. */
    for (int i = 0; i < 4; i++) {
        CHECK_RC(cu->cuTexObjectDestroy(i == 0 ? tp[0] : i == 1 ? tl[0] : i == 2 ? tc[0] : tuv[1]), 0);
    }
    CHECK_RC(cu->cuTexObjectDestroy(t16[0]), 0);
    CHECK_RC(cu->cuModuleUnload(mod), 0);
    /* Functions die with their module. */
    CHECK_RC(launch(fn, tp, dst, DW, DH, (int)pitch, SW, SH), 400);
    /* A block added to this test has to be listed here as well, or the ledger checks at the end of
       main fail. */
    CUdeviceptr all[] = { s, d, suv, du, dv, s2, small };
    for (size_t i = 0; i < sizeof(all) / sizeof(all[0]); i++)
        CHECK_RC(cu->cuMemFree(all[i]), 0);
    CHECK_RC(cu->cuMemFree(s), 1); /* double free */
    CUcontext dummy;
    CHECK_RC(cu->cuCtxPopCurrent(&dummy), 0);
    /* Getting the same context back shows that no call in between left another one on the stack. */
    CHECK(dummy == g_ctx);
}

/* ---- NVDEC ------------------------------------------------------------- */

static uint64_t surface_hash(CUvideodecoder dec, int idx, unsigned w, unsigned h, int bytes, unsigned *pitch_out)
{
    unsigned long long p;
    unsigned pitch;
    CUVIDPROCPARAMS vpp = { 0 };
    vpp.progressive_frame = 1;
    CHECK_RC(cv->cuvidMapVideoFrame(dec, idx, &p, &pitch, &vpp), 0);
    size_t row = (size_t)w * (size_t)bytes;
    /* A 4:2:0 surface has h luma rows followed by h / 2 rows of interleaved chroma. For 320x240 at
       8 bits that is 320 * 360 = 115200 bytes, and twice that at 16 bits per sample. */
    uint8_t *buf = malloc(row * h * 3 / 2);
    download(buf, row, (CUdeviceptr)p, pitch, row, h * 3 / 2);
    uint64_t x = 1469598103934665603ULL;
    for (size_t i = 0; i < row * h * 3 / 2; i++)
        x = (x ^ buf[i]) * 1099511628211ULL;
    if (bytes == 2) {
        /* Samples are little-endian, so the even offsets hold the low bytes. A 10-bit value placed
           at the top of 16 bits leaves the lower six bits of those bytes zero. */
        int low_clear = 1;
        for (size_t i = 0; i < row * h * 3 / 2; i += 2)
            low_clear &= (buf[i] & 0x3f) == 0;
        CHECK(low_clear); /* 10-bit content, MSB-aligned */
    }
    free(buf);
    CHECK_RC(cv->cuvidUnmapVideoFrame(dec, p), 0);
    if (pitch_out)
        *pitch_out = pitch;
    return x;
}

/* Requires a current context. A nonzero depth_minus8 selects 16-bit output surfaces, and two
   output surfaces means at most two pictures mapped at once. Returns NULL after a failed creation. */
static CUvideodecoder make_decoder(int codec, unsigned w, unsigned h, int depth_minus8, int surfaces)
{
    CUVIDDECODECREATEINFO ci = { 0 };
    ci.ulWidth = ci.ulTargetWidth = w;
    ci.ulHeight = ci.ulTargetHeight = h;
    ci.CodecType = codec;
    ci.ChromaFormat = cudaVideoChromaFormat_420;
    ci.bitDepthMinus8 = (unsigned long)depth_minus8;
    ci.OutputFormat = depth_minus8 ? cudaVideoSurfaceFormat_P016 : cudaVideoSurfaceFormat_NV12;
    ci.ulNumDecodeSurfaces = (unsigned long)surfaces;
    ci.ulNumOutputSurfaces = 2;
    CUvideodecoder dec = NULL;
    CHECK_RC(cv->cuvidCreateDecoder(&dec, &ci), 0);
    return dec;
}

/* Sends the text as a one-slice picture starting at offset 0, without its terminating zero, and
   decodes into surface idx. The result is returned unchecked because the failure tests expect some
   calls to fail. */
static int decode(CUvideodecoder dec, int idx, const char *bytes)
{
    CUVIDPICPARAMS pp;
    memset(&pp, 0, sizeof(pp));
    pp.CurrPicIdx = idx;
    pp.pBitstreamData = (const unsigned char *)bytes;
    pp.nBitstreamDataLen = (unsigned)strlen(bytes);
    unsigned off = 0;
    pp.nNumSlices = 1;
    pp.pSliceDataOffsets = &off;
    return (int)cv->cuvidDecodePicture(dec, &pp);
}

static void test_nvdec(void)
{
    CHECK_RC(cu->cuCtxPushCurrent(g_ctx), 0);
    CUVIDDECODECAPS caps = { 0 };
    caps.eCodecType = cudaVideoCodec_H264;
    caps.eChromaFormat = cudaVideoChromaFormat_420;
    CHECK_RC(cv->cuvidGetDecoderCaps(&caps), 0);
    CHECK(caps.bIsSupported == 1 && caps.nMaxWidth >= 4096 && caps.nMinWidth > 0);
    caps.eChromaFormat = cudaVideoChromaFormat_422;
    CHECK_RC(cv->cuvidGetDecoderCaps(&caps), 0);
    CHECK(caps.bIsSupported == 0);
    /* The chroma format is still 4:2:2 from the previous query, so this shows that support depends
       on the codec and format together: refused for H.264, accepted for JPEG. */
    caps.eCodecType = cudaVideoCodec_JPEG;
    CHECK_RC(cv->cuvidGetDecoderCaps(&caps), 0);
    CHECK(caps.bIsSupported == 1);

    /* Two decoders fed the same pictures give the same surfaces; within a
     * decoder, the same bytes at another place in decode order differ. */
    const char *pics[] = { "picture-A", "picture-B", "picture-A" };
    uint64_t h1[3], h2[3];
    for (int run = 0; run < 2; run++) {
        /* Each run starts with a new decoder, so decode order begins again. Three of the four
           surfaces get decoded; surface 3 is left untouched for the mapping check below. */
        CUvideodecoder dec = make_decoder(cudaVideoCodec_H264, 320, 240, 0, 4);
        for (int i = 0; i < 3; i++) {
            CHECK_RC(decode(dec, i, pics[i]), 0);
            unsigned pitch;
            (run ? h2 : h1)[i] = surface_hash(dec, i, 320, 240, 1, &pitch);
            CHECK(pitch % 512 == 0 && pitch >= 320);
        }
        /* Mapping limit: ulNumOutputSurfaces = 2. */
        unsigned long long p[3];
        unsigned pitch;
        CUVIDPROCPARAMS vpp = { 0 };
        CHECK_RC(cv->cuvidMapVideoFrame(dec, 0, &p[0], &pitch, &vpp), 0);
        CHECK_RC(cv->cuvidMapVideoFrame(dec, 1, &p[1], &pitch, &vpp), 0);
        /* 205 is CUDA_ERROR_MAP_FAILED. The first two mappings are still held at this point;
           surface_hash had already released its own. */
        CHECK_RC(cv->cuvidMapVideoFrame(dec, 2, &p[2], &pitch, &vpp), 205);
        CHECK_RC(cv->cuvidUnmapVideoFrame(dec, p[0]), 0);
        CHECK_RC(cv->cuvidUnmapVideoFrame(dec, p[1]), 0);
        CHECK_RC(cv->cuvidUnmapVideoFrame(dec, p[1]), 1);
        /* A surface never decoded cannot be mapped. */
        CHECK_RC(cv->cuvidMapVideoFrame(dec, 3, &p[0], &pitch, &vpp), 1);
        CHECK_RC(cv->cuvidDestroyDecoder(dec), 0);
    }
    /* The first line requires repeatable content between decoders. The second includes h1[0] !=
       h1[2], where both pictures were decoded from "picture-A" but at different positions. */
    CHECK(h1[0] == h2[0] && h1[1] == h2[1] && h1[2] == h2[2]);
    CHECK(h1[0] != h1[1] && h1[0] != h1[2] && h1[1] != h1[2]);

    /* 10-bit HEVC to P016 surfaces. */
    CUvideodecoder d10 = make_decoder(cudaVideoCodec_HEVC, 320, 240, 2, 2);
    CHECK_RC(decode(d10, 1, "hevc-10-bit"), 0);
    surface_hash(d10, 1, 320, 240, 2, NULL);
    CHECK_RC(cv->cuvidDestroyDecoder(d10), 0);

    /* A size of 0 (MPEG-4 before its VOL is known) is refused. */
    CUVIDDECODECREATEINFO ci = { 0 };
    ci.CodecType = cudaVideoCodec_MPEG4;
    ci.ChromaFormat = cudaVideoChromaFormat_420;
    ci.ulNumDecodeSurfaces = 4;
    ci.ulNumOutputSurfaces = 4;
    CUvideodecoder dz;
    CHECK(cv->cuvidCreateDecoder(&dz, &ci) != 0);

    CUcontext dummy;
    CHECK_RC(cu->cuCtxPopCurrent(&dummy), 0);
    /* No current context: refused. */
    CHECK(cv->cuvidCreateDecoder(&dz, &ci) != 0);
}

static void test_faults(void)
{
    CHECK_RC(cu->cuCtxPushCurrent(g_ctx), 0);
    /* Call numbers start at 1: the second decode fails with the default error 999, and allocations
       two and three fail with the named error, which is 1. Setting a plan also restarts the
       counters, so the numbers count from here. */
    CHECK(set_failures("cuvidDecodePicture:2 cuMemAlloc:2-3=CUDA_ERROR_INVALID_VALUE") == 0);
    CUvideodecoder dec = make_decoder(cudaVideoCodec_H264, 64, 64, 0, 4);
    CHECK_RC(decode(dec, 0, "a"), 0);
    CHECK_RC(decode(dec, 1, "b"), 999);
    CHECK_RC(decode(dec, 2, "c"), 0);
    /* The failed call is counted as well, otherwise this would be 2. */
    CHECK(call_count("cuvidDecodePicture") == 3);
    CHECK_RC(cv->cuvidDestroyDecoder(dec), 0);
    CUdeviceptr p[4];
    CHECK_RC(cu->cuMemAlloc(&p[0], 16), 0);
    CHECK_RC(cu->cuMemAlloc(&p[1], 16), 1);
    CHECK_RC(cu->cuMemAlloc(&p[2], 16), 1);
    CHECK_RC(cu->cuMemAlloc(&p[3], 16), 0);
    /* The exported name with its suffix reads the same counter as the short name used in the plan. */
    CHECK(call_count("cuMemAlloc_v2") == 4);
    /* p[1] and p[2] were never set, since those two allocations failed, so they must not be freed. */
    CHECK_RC(cu->cuMemFree(p[0]), 0);
    CHECK_RC(cu->cuMemFree(p[3]), 0);
    CHECK(set_failures("nonsense") == -1);
    CHECK(set_failures("cuInit:x") == -1);
    /* Clearing the plan also restarts the counters, which the next check confirms with a count of
       0 after four allocations. */
    CHECK(set_failures(NULL) == 0);
    CHECK(call_count("cuMemAlloc") == 0);
    CUcontext dummy;
    CHECK_RC(cu->cuCtxPopCurrent(&dummy), 0);

    /* With no device, cuInit reports 100 (CUDA_ERROR_NO_DEVICE) and asking for ordinal 0 reports
       101 (CUDA_ERROR_INVALID_DEVICE). With two devices, ordinals 0 and 1 are valid and 2 is not. */
    set_device_count(0);
    CHECK_RC(cu->cuInit(0), 100);
    CUdevice dev;
    CHECK_RC(cu->cuDeviceGet(&dev, 0), 101);
    set_device_count(2);
    CHECK_RC(cu->cuInit(0), 0);
    CHECK_RC(cu->cuDeviceGet(&dev, 1), 0);
    CHECK_RC(cu->cuDeviceGet(&dev, 2), 101);
    /* Back to the single device that the rest of main works with. */
    set_device_count(1);
}

/* ---- per-thread context stacks ------------------------------------------ */

static void *thread_main(void *arg)
{
    (void)arg;
    CUdeviceptr p;
    /* This thread's stack is empty. */
    int rc = (int)cu->cuMemAlloc(&p, 16);
    int rc2 = (int)cu->cuCtxPushCurrent(g_ctx);
    int rc3 = (int)cu->cuMemAlloc(&p, 16);
    /* Frees only after a successful allocation, because p has no value otherwise; -1 makes the
       final test fail. */
    int rc4 = rc3 == 0 ? (int)cu->cuMemFree(p) : -1;
    CUcontext c;
    int rc5 = (int)cu->cuCtxPopCurrent(&c);
    return (void *)(intptr_t)(rc == 201 && rc2 == 0 && rc3 == 0 && rc4 == 0 && rc5 == 0);
}

static void test_threads(void)
{
    /* The main thread holds the context while the other thread runs, so the 201 seen there proves
       that a push in one thread does not reach another. */
    CHECK_RC(cu->cuCtxPushCurrent(g_ctx), 0);
    pthread_t t;
    void *res = NULL;
    pthread_create(&t, NULL, thread_main, NULL);
    pthread_join(t, &res);
    CHECK(res == (void *)1);
    CUcontext c;
    CHECK_RC(cu->cuCtxPopCurrent(&c), 0);
    /* Also confirms that the groups run before this one popped whatever they pushed on this
       thread. */
    CHECK_RC(cu->cuCtxPopCurrent(&c), 201); /* empty now */
}

int main(void)
{
    /* FFmpeg's loader: fails if any symbol it resolves is missing. */
    CHECK(cuda_load_functions(&cu, NULL) == 0);
    CHECK(cuvid_load_functions(&cv, NULL) == 0);
    if (!cu || !cv) {
        printf("0 passed, 1 failed\n");
        return 1;
    }
    /* This extra handle keeps the library mapped after the loader releases its own, so the
       function pointers fetched below stay valid until the dlclose at the end. */
    void *self = dlopen("libcuda.so.1", RTLD_NOW);
    CHECK(self != NULL);
    set_failures = (cuda_standin_set_failures_fn *)dlsym(self, "cuda_standin_set_failures");
    call_count = (cuda_standin_call_count_fn *)dlsym(self, "cuda_standin_call_count");
    set_device_count = (cuda_standin_set_device_count_fn *)dlsym(self, "cuda_standin_set_device_count");
    ledger = (cuda_standin_ledger_fn *)dlsym(self, "cuda_standin_ledger");
    CHECK(set_failures && call_count && set_device_count && ledger);
    if (!set_failures || !call_count || !set_device_count || !ledger) {
        printf("%d passed, %d failed\n", g_pass, g_fail);
        return 1;
    }

    /* The compound literal supplies a throwaway output variable. 3 is CUDA_ERROR_NOT_INITIALIZED,
       so this check has to stay ahead of cuInit. */
    CHECK_RC(cu->cuDeviceGetCount(&(int){ 0 }), 3); /* before cuInit */
    CHECK_RC(cu->cuInit(0), 0);
    int n = 0;
    CHECK_RC(cu->cuDeviceGetCount(&n), 0);
    CHECK(n == 1);
    CUdevice dev;
    CHECK_RC(cu->cuDeviceGet(&dev, 0), 0);
    int align = 0;
    CHECK_RC(cu->cuDeviceGetAttribute(&align, CU_DEVICE_ATTRIBUTE_TEXTURE_ALIGNMENT, dev), 0);
    CHECK(align == 512);
    const char *name = NULL, *text = NULL;
    CHECK_RC(cu->cuGetErrorName((CUresult)201, &name), 0);
    CHECK_RC(cu->cuGetErrorString((CUresult)201, &text), 0);
    CHECK(name && !strcmp(name, "CUDA_ERROR_INVALID_CONTEXT") && text);

    CHECK_RC(cu->cuCtxCreate(&g_ctx, CU_CTX_SCHED_BLOCKING_SYNC, dev), 0);
    CUcontext c;
    /* cuCtxCreate also makes the new context current; popping it here lets each test group start
       from an empty stack. */
    CHECK_RC(cu->cuCtxPopCurrent(&c), 0);
    CHECK(c == g_ctx);

    test_kernels();
    test_nvdec();
    test_threads();
    test_faults();

    /* Primary context, as with the device option primary_ctx=1. */
    CUcontext prim;
    unsigned flags;
    int active;
    /* Retaining makes the primary context active without pushing it, so nothing has to be popped;
       the release balances the retain before the ledger is read. */
    CHECK_RC(cu->cuDevicePrimaryCtxGetState(dev, &flags, &active), 0);
    CHECK(active == 0);
    CHECK_RC(cu->cuDevicePrimaryCtxRetain(&prim, dev), 0);
    CHECK_RC(cu->cuDevicePrimaryCtxGetState(dev, &flags, &active), 0);
    CHECK(active == 1);
    CHECK_RC(cu->cuDevicePrimaryCtxRelease(dev), 0);

    struct cuda_standin_ledger l;
    /* The one live object is g_ctx. Anything a test forgot to free, unmap, destroy or pop would
       raise the total above 1. */
    CHECK(ledger(&l, sizeof(l)) == 1 && l.contexts == 1);
    CHECK_RC(cu->cuCtxDestroy(g_ctx), 0);
    CHECK_RC(cu->cuCtxPushCurrent(g_ctx), 201); /* destroyed */

    /* FFmpeg unloads and reloads the libraries: the state survives. */
    cuvid_free_functions(&cv);
    cuda_free_functions(&cu);
    CHECK(cuda_load_functions(&cu, NULL) == 0);
    CHECK(ledger(&l, sizeof(l)) == 0);
    /* The three faults are the one decode and two allocations failed on purpose in test_faults, so
       changing that plan changes this number. Misuse is nonzero because of the deliberately wrong
       calls made earlier. */
    CHECK(l.misuse > 0 && l.faults == 3);
    cuda_free_functions(&cu);
    dlclose(self);

    printf("%d passed, %d failed\n", g_pass, g_fail);
    return g_fail ? 1 : 0;
}
