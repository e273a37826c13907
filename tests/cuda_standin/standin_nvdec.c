/*
 * CUDA driver stand-in (test-only): NVDEC (the decoder part of
 * libnvcuvid.so.1). It lives in libcuda.so.1 so that both libraries share
 * one lock, one failure plan and one ledger; libnvcuvid.so.1 forwards its
 * exports to the cuda_standin_cuvid* functions defined here.
 *
 * The stand-in cannot decode: each decoded surface is filled, when mapped,
 * with a picture computed from what cuvidDecodePicture saw: a hash of the
 * picture's bitstream bytes and the picture's place in decode order
 * (counted per decoder from its creation). See README.md, "Pictures".
 */
#define _GNU_SOURCE
#define __CUVID_INTERNAL /* both the 32-bit and the 64-bit map typedefs */
#include "standin_internal.h"

#include <ffnvcodec/dynlink_nvcuvid.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define R(code) ((CUresult)(code))

#define ENTER(fn)                              \
    standin_lock();                            \
    do {                                       \
        int inj_ = standin_fault(FN_##fn);     \
        if (inj_) {                            \
            standin_unlock();                  \
            return R(inj_);                    \
        }                                      \
    } while (0)
/* Evaluates the result while the lock is still held, then unlocks and returns. That order matters
   where the argument is itself a lookup, as in cuvidCtxLock below. */
#define LEAVE(code)          \
    do {                     \
        int rc_ = (code);    \
        standin_unlock();    \
        return R(rc_);       \
    } while (0)
/* Must follow ENTER, because its failure path releases the lock through LEAVE. */
#define NEED_INIT()                                \
    do {                                           \
        if (!standin_initialized())                \
            LEAVE(SE_NOT_INITIALIZED);             \
    } while (0)

/* ---- capabilities --------------------------------------------------------- */

#define CH_MONO (1u << cudaVideoChromaFormat_Monochrome)
#define CH_420 (1u << cudaVideoChromaFormat_420)
#define CH_422 (1u << cudaVideoChromaFormat_422)
#define CH_444 (1u << cudaVideoChromaFormat_444)

/* One row per codec. A row's position in g_caps is also its bit number in
   standin_cfg.nvdec_codec_mask, so adding or moving rows has to stay consistent with
   standin_parse_codecs and caps_supported, which both use the index and not the cudaVideoCodec
   value. */
struct caps {
    int codec;
    const char *name;
    unsigned chroma;  /* supported chroma formats */
    /* For example (1u << 0) | (1u << 2) | (1u << 4) accepts 8, 10 and 12 bits per sample, and
       nothing in between. */
    unsigned depths;  /* bit n: bitDepthMinus8 == n supported */
    unsigned yuv444_out; /* 4:4:4 surfaces offered for 4:4:4 input */
    /* Bounds are inclusive. max_mb is compared with width * height / 256 in size_ok, as a limit on
       top of the two maximum sides. */
    unsigned min_w, min_h, max_w, max_h, max_mb;
};

/* Modelled on a recent NVIDIA GPU (Ampere class): see README.md. */
static const struct caps g_caps[] = {
    { cudaVideoCodec_MPEG1, "mpeg1", CH_420, 1u << 0, 0, 48, 16, 4080, 4080, 65280 },
    { cudaVideoCodec_MPEG2, "mpeg2", CH_420, 1u << 0, 0, 48, 16, 4080, 4080, 65280 },
    { cudaVideoCodec_MPEG4, "mpeg4", CH_420, 1u << 0, 0, 48, 16, 2032, 2032, 16129 },
    { cudaVideoCodec_VC1, "vc1", CH_420, 1u << 0, 0, 48, 16, 2048, 1024, 8192 },
    { cudaVideoCodec_H264, "h264", CH_420, 1u << 0, 0, 48, 16, 4096, 4096, 65536 },
    { cudaVideoCodec_JPEG, "mjpeg", CH_MONO | CH_420 | CH_422 | CH_444, 1u << 0, 0, 64, 64, 32768, 16384,
      2097152 },
    { cudaVideoCodec_HEVC, "hevc", CH_420 | CH_444, (1u << 0) | (1u << 2) | (1u << 4), 1, 144, 144, 8192,
      8192, 262144 },
    { cudaVideoCodec_VP8, "vp8", CH_420, 1u << 0, 0, 48, 16, 4096, 4096, 65536 },
    { cudaVideoCodec_VP9, "vp9", CH_420, (1u << 0) | (1u << 2) | (1u << 4), 0, 128, 128, 8192, 8192,
      262144 },
    { cudaVideoCodec_AV1, "av1", CH_MONO | CH_420, (1u << 0) | (1u << 2), 0, 128, 128, 8192, 8192, 262144 },
};
#define NCAPS ((int)(sizeof(g_caps) / sizeof(g_caps[0])))

STANDIN_HIDDEN unsigned int standin_parse_codecs(const char *list);
/* Turns a list separated by commas, spaces or semicolons into a mask of g_caps indexes.
   "h264,hevc" sets bits 4 and 6, the positions of those rows. Names are case-sensitive and have to
   match in full. An unknown name aborts the process, so a misspelt setting cannot quietly run with
   the wrong codecs. */
unsigned int standin_parse_codecs(const char *list)
{
    unsigned mask = 0;
    const char *s = list;
    while (*s) {
        while (*s == ',' || *s == ' ' || *s == ';')
            s++;
        if (!*s)
            break;
        const char *e = s;
        while (*e && *e != ',' && *e != ' ' && *e != ';')
            e++;
        size_t n = (size_t)(e - s);
        int found = 0;
        /* "none" adds no bits but counts as known. It does not clear bits set by earlier entries,
           so it gives an empty mask only when no other codec is named. */
        if (n == 4 && !strncmp(s, "none", 4))
            found = 1;
        if (n == 3 && !strncmp(s, "all", 3)) {
            mask = ~0u;
            found = 1;
        }
        /* The length is compared before the text because s points into the list and is not
           terminated at the end of the name. "jpeg" is taken as a second spelling of the "mjpeg"
           row. */
        for (int i = 0; i < NCAPS && !found; i++)
            if ((strlen(g_caps[i].name) == n && !strncmp(g_caps[i].name, s, n)) ||
                (g_caps[i].codec == cudaVideoCodec_JPEG && n == 4 && !strncmp(s, "jpeg", 4))) {
                mask |= 1u << i;
                found = 1;
            }
        if (!found) {
            fprintf(stderr, "cuda-standin: CUDA_STANDIN_NVDEC_CODECS: unknown codec '%.*s'\n", (int)n, s);
            abort();
        }
        s = e;
    }
    return mask;
}

/* Index may be NULL when the caller wants only the row. When the codec is missing the result is
   NULL and *index is left unset, so test the result before using it. */
static const struct caps *caps_find(int codec, int *index)
{
    for (int i = 0; i < NCAPS; i++)
        if (g_caps[i].codec == codec) {
            if (index)
                *index = i;
            return &g_caps[i];
        }
    return NULL;
}

/* Supported at all (codec enabled, chroma format, bit depth)? */
static const struct caps *caps_supported(int codec, int chroma, unsigned depth_minus8)
{
    int i;
    const struct caps *c = caps_find(codec, &i);
    if (!c || !(standin_cfg.nvdec_codec_mask & (1u << i)))
        return NULL;
    /* The range tests come before the shifts, since shifting by a negative or too large count is
       undefined in C. The same holds for the depth test that follows. */
    if (chroma < 0 || chroma > 3 || !(c->chroma & (1u << chroma)))
        return NULL;
    if (depth_minus8 > 8 || !(c->depths & (1u << depth_minus8)))
        return NULL;
    return c;
}

/* Expects a combination that caps_supported has accepted. 4:2:0 HEVC at 8 bits gives NV12 alone,
   while 10-bit 4:4:4 HEVC gives P016 and YUV444_16Bit. 8-bit and 16-bit formats are never offered
   together, so a decoder with a two-byte format has a nonzero depth_minus8. */
static unsigned output_mask(const struct caps *c, int chroma, unsigned depth_minus8)
{
    unsigned m = depth_minus8 ? (1u << cudaVideoSurfaceFormat_P016) : (1u << cudaVideoSurfaceFormat_NV12);
    if (chroma == cudaVideoChromaFormat_444 && c->yuv444_out)
        m |= depth_minus8 ? (1u << cudaVideoSurfaceFormat_YUV444_16Bit) : (1u << cudaVideoSurfaceFormat_YUV444);
    return m;
}

/* ---- decoder objects -------------------------------------------------------- */

struct surface {
    /* A whole frame sets both entries with equal hash and order, a field picture sets just its own
       parity. Both are zero until the first decode into the surface. */
    int decoded[2];     /* per field parity: 0 top, 1 bottom */
    uint64_t hash[2];
    long long order[2];
};

/* One output surface handed to the caller. ptr is the address returned by the map call and is the
   key that the unmap call searches for. */
struct mapping {
    uintptr_t ptr;
    int idx;
};

struct decoder {
    uint64_t ctx;
    int codec, chroma, out_format;
    unsigned depth_minus8;
    /* width and height are the coded size, max_w and max_h cap what cuvidReconfigureDecoder may
       ask for, and target_w and target_h give the size of the mapped pictures. */
    unsigned width, height, max_w, max_h, target_w, target_h;
    int nsurf;
    struct surface *surf;
    /* Capacity of maps, thus the number of frames that can be mapped at once. The live entries are
       maps[0] to maps[nmapped - 1] in no particular order. */
    int nout;
    struct mapping *maps;
    int nmapped;
    /* Next number in decode order. It rises by one for each accepted cuvidDecodePicture, so two
       fields of one frame take two numbers. Reconfiguring does not reset it. */
    long long pictures;
};

struct ctxlock {
    uint64_t ctx;
};

/* Handles are keys for a lookup and are not dereferenced, so an unknown or destroyed one can be
   answered with an error. Call with the lock held and keep the result only until LEAVE. */
static struct decoder *decoder_get(CUvideodecoder h)
{
    return standin_handle_get(K_DECODER, (uint64_t)(uintptr_t)h);
}

/* ---- pictures ------------------------------------------------------------------ */

static uint64_t fnv1a(const unsigned char *p, size_t n)
{
    /* The arithmetic wraps modulo 2^64 and depends on the order of the bytes, so equal bitstreams
       give equal hashes on every run. Tests that compare pictures rely on this, so changing a
       constant changes every picture. */
    uint64_t h = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

/* Spreads small input differences over all 64 bits. Without it, consecutive order numbers would
   give nearly equal picture parameters. */
static uint64_t splitmix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

/* Slopes and starting phase of the luma ramp, plus the two flat chroma values, all on an 8-bit
   scale. fill_picture widens them for deeper formats. */
struct pic_params {
    unsigned sx, sy, phase, u, v;
};

static struct pic_params pic_params_of(uint64_t hash, long long order)
{
    /* Order is mixed in as well as the hash, so two pictures with identical bitstream bytes still
       draw their parameters from different inputs. */
    uint64_t r = splitmix(hash ^ splitmix((uint64_t)order));
    struct pic_params p;
    p.sx = 1 + (unsigned)(r & 1);
    p.sy = 1 + (unsigned)((r >> 1) & 1);
    /* Each picture moves the phase on by 8, plus an offset of 0 to 63 taken from the mix. Order 10
       with offset 5 gives 85. The order part repeats after 64 pictures, because 64 * 8 is 512. */
    p.phase = (unsigned)((order * 8 + (long long)((r >> 2) & 63)) & 511);
    /* u lies in 64..119 and v in 136..191. The ranges do not meet, so swapped chroma planes always
       give a different picture. */
    p.u = 64 + (unsigned)((r >> 8) % 56);
    p.v = 136 + (unsigned)((r >> 16) % 56);
    return p;
}

/* A folded ramp moving with decode order; constant chroma per picture. */
static inline unsigned ramp8(const struct pic_params *p, unsigned x, unsigned y)
{
    /* t runs from 0 to 511 and the upper half is mirrored: 255 and 256 both give 255, and 511
       gives 0, so the ramp has no jump. With slopes 1 and 2, phase 500, x 10 and y 3 the sum 516
       wraps to 4. Unsigned overflow is harmless here since 512 divides 2^32. */
    unsigned t = (x * p->sx + y * p->sy + p->phase) & 511;
    return t < 256 ? t : 511 - t;
}

/* x counts samples, not bytes. Two-byte samples are stored low byte first, whatever the byte order
   of the host. */
static void put(uint8_t *row, unsigned x, int bytes, unsigned v)
{
    if (bytes == 1)
        row[x] = (uint8_t)v;
    else {
        row[2 * x] = (uint8_t)v;
        row[2 * x + 1] = (uint8_t)(v >> 8);
    }
}

/* Writes the luma plane and then the chroma directly behind it, at rows * pitch. The caller has to
   pass an even row count, a buffer sized for the decoder's output format and a surface with at
   least one decoded field, which cuvidMapVideoFrame64 checks before it calls. */
static void fill_picture(const struct decoder *d, const struct surface *s, uint8_t *base, size_t pitch,
                         unsigned rows)
{
    struct pic_params pp[2];
    for (int f = 0; f < 2; f++) {
        /* When just one field was decoded, its picture is used for the lines of both parities.
           With two separately decoded fields, even and odd lines come from different pictures. */
        int g = s->decoded[f] ? f : !f;
        pp[f] = pic_params_of(s->hash[g], s->order[g]);
    }
    int bytes = (d->out_format == cudaVideoSurfaceFormat_P016 ||
                 d->out_format == cudaVideoSurfaceFormat_YUV444_16Bit) ? 2 : 1;
    unsigned bits = bytes == 1 ? 8 : 8 + d->depth_minus8;
    if (bits > 16)
        bits = 16;
    /* Worked for 10-bit P016: bits is 10, extra 2 and shift 6. A ramp value of 100 becomes 400 to
       403, depending on x + y, and 400 is stored as 400 << 6 = 25600. For 8-bit output both extra
       and shift are 0 and the ramp value is stored unchanged. */
    unsigned extra = bits - 8;          /* low bits below the 8-bit ramp */
    unsigned shift = bytes == 2 ? 16 - bits : 0; /* MSB alignment in 16 bits */
    unsigned w = d->target_w;

    for (unsigned y = 0; y < rows; y++) {
        const struct pic_params *p = &pp[y & 1];
        uint8_t *row = base + (size_t)y * pitch;
        for (unsigned x = 0; x < w; x++) {
            unsigned v = ramp8(p, x, y);
            if (extra)
                v = (v << extra) | ((x + y) & ((1u << extra) - 1));
            put(row, x, bytes, v << shift);
        }
    }
    uint8_t *chroma = base + (size_t)rows * pitch;
    /* Gives deep chroma nonzero low bits, different for U and V, so cutting the samples to 8 bits
       loses something that can be noticed. At 10 bits u = 64 becomes 257 and is stored as 257 << 6
       = 16448. */
    unsigned lowu = extra ? 1 : 0, lowv = extra ? 2 : 0;
    if (d->out_format == cudaVideoSurfaceFormat_NV12 || d->out_format == cudaVideoSurfaceFormat_P016) {
        /* One row of interleaved U and V for two luma rows, with the parity taken from the chroma
           row itself. An odd width rounds up: 5 luma samples get 3 pairs, which is 6 samples. The
           extra one fits because the pitch is a multiple of 512 bytes. */
        for (unsigned y = 0; y < rows / 2; y++) {
            const struct pic_params *p = &pp[y & 1];
            unsigned u = ((p->u << extra) | lowu) << shift, v = ((p->v << extra) | lowv) << shift;
            uint8_t *row = chroma + (size_t)y * pitch;
            for (unsigned x = 0; x < (w + 1) / 2; x++) {
                put(row, 2 * x, bytes, u);
                put(row, 2 * x + 1, bytes, v);
            }
        }
    } else {
        /* Planar 4:4:4: a full-size U plane, then a full-size V plane, both with the luma pitch. */
        for (int plane = 0; plane < 2; plane++)
            for (unsigned y = 0; y < rows; y++) {
                const struct pic_params *p = &pp[y & 1];
                unsigned c = plane ? ((p->v << extra) | lowv) << shift : ((p->u << extra) | lowu) << shift;
                uint8_t *row = chroma + ((size_t)plane * rows + y) * pitch;
                for (unsigned x = 0; x < w; x++)
                    put(row, x, bytes, c);
            }
    }
}

/* ---- API ---------------------------------------------------------------------- */

STANDIN_EXPORT tcuvidGetDecoderCaps cuda_standin_cuvidGetDecoderCaps;
/* Declared through the function types of the nvcuvid header, so a definition below whose signature
   differs from that header fails to compile. */
STANDIN_EXPORT tcuvidCreateDecoder cuda_standin_cuvidCreateDecoder;
STANDIN_EXPORT tcuvidDestroyDecoder cuda_standin_cuvidDestroyDecoder;
STANDIN_EXPORT tcuvidDecodePicture cuda_standin_cuvidDecodePicture;
STANDIN_EXPORT tcuvidGetDecodeStatus cuda_standin_cuvidGetDecodeStatus;
STANDIN_EXPORT tcuvidReconfigureDecoder cuda_standin_cuvidReconfigureDecoder;
STANDIN_EXPORT tcuvidMapVideoFrame64 cuda_standin_cuvidMapVideoFrame64;
STANDIN_EXPORT tcuvidUnmapVideoFrame64 cuda_standin_cuvidUnmapVideoFrame64;
STANDIN_EXPORT tcuvidCtxLockCreate cuda_standin_cuvidCtxLockCreate;
STANDIN_EXPORT tcuvidCtxLockDestroy cuda_standin_cuvidCtxLockDestroy;
STANDIN_EXPORT tcuvidCtxLock cuda_standin_cuvidCtxLock;
STANDIN_EXPORT tcuvidCtxUnlock cuda_standin_cuvidCtxUnlock;
STANDIN_EXPORT CUresult cuda_standin_cuvid_not_supported(int fn);

CUresult cuda_standin_cuvidGetDecoderCaps(CUVIDDECODECAPS *pdc)
{
    ENTER(cuvidGetDecoderCaps);
    NEED_INIT();
    if (!pdc)
        LEAVE(SE_INVALID_VALUE);
    /* Outputs are cleared before the lookup. An unsupported combination is still a successful
       call, and the caller learns of it from bIsSupported being 0 along with zero limits. The
       input fields of the same structure are left alone. */
    pdc->bIsSupported = 0;
    pdc->nNumNVDECs = 0;
    pdc->nOutputFormatMask = 0;
    pdc->nMaxWidth = pdc->nMaxHeight = pdc->nMaxMBCount = 0;
    pdc->nMinWidth = pdc->nMinHeight = 0;
    pdc->bIsHistogramSupported = 0;
    const struct caps *c = caps_supported(pdc->eCodecType, pdc->eChromaFormat, pdc->nBitDepthMinus8);
    if (c) {
        pdc->bIsSupported = 1;
        pdc->nNumNVDECs = 1;
        pdc->nOutputFormatMask = (unsigned short)output_mask(c, pdc->eChromaFormat, pdc->nBitDepthMinus8);
        pdc->nMaxWidth = c->max_w;
        pdc->nMaxHeight = c->max_h;
        pdc->nMaxMBCount = c->max_mb;
        pdc->nMinWidth = (unsigned short)c->min_w;
        pdc->nMinHeight = (unsigned short)c->min_h;
    }
    standin_verbose("cuvidGetDecoderCaps: codec %d chroma %d depth+%u -> %s", (int)pdc->eCodecType,
                    (int)pdc->eChromaFormat, pdc->nBitDepthMinus8, c ? "supported" : "not supported");
    LEAVE(SE_SUCCESS);
}

/* The sides are tested first, then the area in units of 256 pixels with the remainder dropped.
   1920x1080 gives 8100, which is within the 16129 of MPEG-4. The same size fails for VC-1 on its
   height, as 1080 exceeds 1024. */
static int size_ok(const struct caps *c, unsigned w, unsigned h)
{
    return w >= c->min_w && w <= c->max_w && h >= c->min_h && h <= c->max_h &&
           (unsigned long long)w * h / 256 <= c->max_mb;
}

CUresult cuda_standin_cuvidCreateDecoder(CUvideodecoder *phDecoder, CUVIDDECODECREATEINFO *pdci)
{
    ENTER(cuvidCreateDecoder);
    NEED_INIT();
    int e;
    /* The context is tested before the arguments, so a call that has neither reports the context
       error from standin_current_context. */
    uint64_t ctx = standin_current_context(&e);
    if (!ctx) {
        standin_misuse("cuvidCreateDecoder without a current context");
        LEAVE(e);
    }
    if (!phDecoder || !pdci)
        LEAVE(SE_INVALID_VALUE);
    const struct caps *c = caps_supported(pdci->CodecType, pdci->ChromaFormat, (unsigned)pdci->bitDepthMinus8);
    if (!c) {
        standin_verbose("cuvidCreateDecoder: codec %d, chroma %d, bit depth %lu not supported",
                        (int)pdci->CodecType, (int)pdci->ChromaFormat, 8 + pdci->bitDepthMinus8);
        LEAVE(SE_NOT_SUPPORTED);
    }
    unsigned w = (unsigned)pdci->ulWidth, h = (unsigned)pdci->ulHeight;
    if (!w || !h || !size_ok(c, w, h)) {
        standin_verbose("cuvidCreateDecoder: coded size %ux%u outside %ux%u..%ux%u", w, h, c->min_w, c->min_h,
                        c->max_w, c->max_h);
        /* A zero side is an invalid argument. A nonzero size outside the limits is reported as
           unsupported, which a caller can treat as a reason to choose another decoder. */
        LEAVE(w && h ? SE_NOT_SUPPORTED : SE_INVALID_VALUE);
    }
    if (!(output_mask(c, pdci->ChromaFormat, (unsigned)pdci->bitDepthMinus8) & (1u << pdci->OutputFormat))) {
        standin_verbose("cuvidCreateDecoder: output format %d not offered for this stream",
                        (int)pdci->OutputFormat);
        LEAVE(SE_NOT_SUPPORTED);
    }
    if (pdci->ulNumDecodeSurfaces < 1 || pdci->ulNumDecodeSurfaces > 64 || pdci->ulNumOutputSurfaces > 64) {
        standin_verbose("cuvidCreateDecoder: %lu decode / %lu output surfaces (at most 64)",
                        pdci->ulNumDecodeSurfaces, pdci->ulNumOutputSurfaces);
        LEAVE(SE_INVALID_VALUE);
    }
    struct decoder *d = calloc(1, sizeof(*d));
    if (!d)
        LEAVE(SE_OUT_OF_MEMORY);
    d->ctx = ctx;
    d->codec = pdci->CodecType;
    d->chroma = pdci->ChromaFormat;
    d->out_format = pdci->OutputFormat;
    d->depth_minus8 = (unsigned)pdci->bitDepthMinus8;
    d->width = w;
    d->height = h;
    /* Zero in an optional size field means the coded size. Without an explicit maximum, a later
       reconfiguration can therefore shrink the picture but not enlarge it. */
    d->max_w = pdci->ulMaxWidth ? (unsigned)pdci->ulMaxWidth : w;
    d->max_h = pdci->ulMaxHeight ? (unsigned)pdci->ulMaxHeight : h;
    d->target_w = pdci->ulTargetWidth ? (unsigned)pdci->ulTargetWidth : w;
    d->target_h = pdci->ulTargetHeight ? (unsigned)pdci->ulTargetHeight : h;
    d->nsurf = (int)pdci->ulNumDecodeSurfaces;
    /* Zero output surfaces is accepted and becomes one, so that maps has room for a frame. */
    d->nout = pdci->ulNumOutputSurfaces ? (int)pdci->ulNumOutputSurfaces : 1;
    d->surf = calloc((size_t)d->nsurf, sizeof(*d->surf));
    d->maps = calloc((size_t)d->nout, sizeof(*d->maps));
    /* The handle is created only when both arrays exist, which leaves one failure path for all
       three steps. free accepts NULL, so it does not matter which allocation failed. The live
       counter and *phDecoder change only after this point, so a failed creation leaves nothing
       behind in the ledger. */
    uint64_t hd = d->surf && d->maps ? standin_handle_new(K_DECODER, d) : 0;
    if (!hd) {
        free(d->surf);
        free(d->maps);
        free(d);
        LEAVE(SE_OUT_OF_MEMORY);
    }
    standin_live.decoders++;
    standin_verbose("cuvidCreateDecoder: %s %ux%u -> %ux%u, format %d, %d surfaces, %d mappable", c->name, w, h,
                    d->target_w, d->target_h, d->out_format, d->nsurf, d->nout);
    *phDecoder = (CUvideodecoder)(uintptr_t)hd;
    LEAVE(SE_SUCCESS);
}

CUresult cuda_standin_cuvidDestroyDecoder(CUvideodecoder hDecoder)
{
    ENTER(cuvidDestroyDecoder);
    NEED_INIT();
    struct decoder *d = decoder_get(hDecoder);
    if (!d) {
        standin_misuse("cuvidDestroyDecoder of an unknown decoder");
        LEAVE(SE_INVALID_HANDLE);
    }
    /* Frames still mapped count as one misuse, but the call goes on and succeeds. The blocks are
       released here and taken off the live count, as their decoder can no longer be used to unmap
       them. */
    if (d->nmapped) {
        standin_misuse("cuvidDestroyDecoder with %d frames still mapped (unmapped now)", d->nmapped);
        for (int i = 0; i < d->nmapped; i++)
            standin_mem_free((void *)d->maps[i].ptr, MEM_MAPPED);
        standin_live.mapped_frames -= d->nmapped;
    }
    /* The handle goes before the memory it leads to, so no handle is left pointing at a freed
       decoder. */
    standin_handle_drop(K_DECODER, (uint64_t)(uintptr_t)hDecoder);
    free(d->surf);
    free(d->maps);
    free(d);
    standin_live.decoders--;
    LEAVE(SE_SUCCESS);
}

CUresult cuda_standin_cuvidDecodePicture(CUvideodecoder hDecoder, CUVIDPICPARAMS *pPicParams)
{
    ENTER(cuvidDecodePicture);
    NEED_INIT();
    struct decoder *d = decoder_get(hDecoder);
    if (!d) {
        standin_misuse("cuvidDecodePicture on an unknown decoder");
        LEAVE(SE_INVALID_HANDLE);
    }
    if (!pPicParams)
        LEAVE(SE_INVALID_VALUE);
    int idx = pPicParams->CurrPicIdx;
    if (idx < 0 || idx >= d->nsurf) {
        standin_misuse("cuvidDecodePicture: CurrPicIdx %d outside 0..%d", idx, d->nsurf - 1);
        LEAVE(SE_INVALID_VALUE);
    }
    if (!pPicParams->pBitstreamData || !pPicParams->nBitstreamDataLen) {
        standin_misuse("cuvidDecodePicture: no bitstream data");
        LEAVE(SE_INVALID_VALUE);
    }
    struct surface *s = &d->surf[idx];
    uint64_t hash = fnv1a(pPicParams->pBitstreamData, pPicParams->nBitstreamDataLen);
    /* The number is taken only after all checks have passed. A rejected picture leaves no gap in
       the order and does not alter later pictures. */
    long long order = d->pictures++;
    /* A frame fills both parities. A field picture skips the other one, which keeps what it held.
       If a top field gets order 4, the bottom field of the same surface, decoded next, gets order
       5. */
    for (int f = 0; f < 2; f++) {
        if (pPicParams->field_pic_flag && f != (pPicParams->bottom_field_flag ? 1 : 0))
            continue;
        s->decoded[f] = 1;
        s->hash[f] = hash;
        s->order[f] = order;
    }
    standin_trace(FN_cuvidDecodePicture, "picture %lld into surface %d, %u bytes, hash %016llx%s", order, idx,
                  pPicParams->nBitstreamDataLen, (unsigned long long)hash,
                  pPicParams->field_pic_flag ? (pPicParams->bottom_field_flag ? " (bottom field)" : " (top field)")
                                             : "");
    LEAVE(SE_SUCCESS);
}

CUresult cuda_standin_cuvidGetDecodeStatus(CUvideodecoder hDecoder, int nPicIdx, CUVIDGETDECODESTATUS *pDecodeStatus)
{
    ENTER(cuvidGetDecodeStatus);
    NEED_INIT();
    struct decoder *d = decoder_get(hDecoder);
    if (!d)
        LEAVE(SE_INVALID_HANDLE);
    if (!pDecodeStatus || nPicIdx < 0 || nPicIdx >= d->nsurf)
        LEAVE(SE_INVALID_VALUE);
    memset(pDecodeStatus, 0, sizeof(*pDecodeStatus));
    /* One decoded field is enough for success. Decoding is finished as soon as cuvidDecodePicture
       returns, so an in-progress status is not reported. */
    pDecodeStatus->decodeStatus = (d->surf[nPicIdx].decoded[0] || d->surf[nPicIdx].decoded[1])
                                      ? cuvidDecodeStatus_Success
                                      : cuvidDecodeStatus_Invalid;
    LEAVE(SE_SUCCESS);
}

CUresult cuda_standin_cuvidReconfigureDecoder(CUvideodecoder hDecoder, CUVIDRECONFIGUREDECODERINFO *p)
{
    ENTER(cuvidReconfigureDecoder);
    NEED_INIT();
    struct decoder *d = decoder_get(hDecoder);
    if (!d)
        LEAVE(SE_INVALID_HANDLE);
    /* The new size is checked against the maximum fixed at creation. p may be NULL here, hence the
       conditionals in the message. */
    if (!p || !p->ulWidth || !p->ulHeight || p->ulWidth > d->max_w || p->ulHeight > d->max_h ||
        p->ulNumDecodeSurfaces > 64) {
        standin_misuse("cuvidReconfigureDecoder: %ux%u (max %ux%u), %u surfaces", p ? p->ulWidth : 0,
                       p ? p->ulHeight : 0, d->max_w, d->max_h, p ? p->ulNumDecodeSurfaces : 0);
        LEAVE(SE_INVALID_VALUE);
    }
    /* Refused while frames are mapped, and before anything has changed, so the decoder goes on
       working with its old settings. */
    if (d->nmapped) {
        standin_misuse("cuvidReconfigureDecoder with %d frames mapped", d->nmapped);
        LEAVE(SE_INVALID_VALUE);
    }
    int n = p->ulNumDecodeSurfaces ? (int)p->ulNumDecodeSurfaces : d->nsurf;
    /* The new array is allocated before the old one is freed, so running out of memory leaves the
       decoder as it was. All surfaces start out empty, even if their number is unchanged, and need
       a new decode before they can be mapped. */
    struct surface *s = calloc((size_t)n, sizeof(*s));
    if (!s)
        LEAVE(SE_OUT_OF_MEMORY);
    free(d->surf);
    d->surf = s;
    d->nsurf = n;
    d->width = p->ulWidth;
    d->height = p->ulHeight;
    /* A zero target means the new coded size, not the previous target. Output format, bit depth
       and the number of mappable frames stay as created. */
    d->target_w = p->ulTargetWidth ? p->ulTargetWidth : p->ulWidth;
    d->target_h = p->ulTargetHeight ? p->ulTargetHeight : p->ulHeight;
    LEAVE(SE_SUCCESS);
}

CUresult cuda_standin_cuvidMapVideoFrame64(CUvideodecoder hDecoder, int nPicIdx, unsigned long long *pDevPtr,
                                           unsigned int *pPitch, CUVIDPROCPARAMS *pVPP)
{
    ENTER(cuvidMapVideoFrame64);
    NEED_INIT();
    struct decoder *d = decoder_get(hDecoder);
    if (!d) {
        standin_misuse("cuvidMapVideoFrame on an unknown decoder");
        LEAVE(SE_INVALID_HANDLE);
    }
    if (!pDevPtr || !pPitch || !pVPP)
        LEAVE(SE_INVALID_VALUE);
    if (nPicIdx < 0 || nPicIdx >= d->nsurf || !(d->surf[nPicIdx].decoded[0] || d->surf[nPicIdx].decoded[1])) {
        standin_misuse("cuvidMapVideoFrame of surface %d, which holds no decoded picture", nPicIdx);
        LEAVE(SE_INVALID_VALUE);
    }
    /* maps is full at this point, so this test is also what keeps the write to maps[nmapped] below
       inside the array. */
    if (d->nmapped == d->nout) {
        standin_misuse("cuvidMapVideoFrame: all %d output surfaces (ulNumOutputSurfaces) are mapped", d->nout);
        LEAVE(SE_MAP_FAILED);
    }
    int bytes = (d->out_format == cudaVideoSurfaceFormat_P016 ||
                 d->out_format == cudaVideoSurfaceFormat_YUV444_16Bit) ? 2 : 1;
    /* Rounds the row up to a multiple of 512 bytes. A width of 1920 gives 2048 for NV12 and 4096
       for P016. */
    size_t pitch = ((size_t)d->target_w * (size_t)bytes + 511) & ~(size_t)511;
    /* Rounded up to even, so 4:2:0 chroma gets exactly rows / 2 lines: 1081 becomes 1082. */
    unsigned rows = (d->target_h + 1) & ~1u;
    int is444 = d->out_format == cudaVideoSurfaceFormat_YUV444 ||
                d->out_format == cudaVideoSurfaceFormat_YUV444_16Bit;
    /* Luma plus half as much chroma for 4:2:0, or plus two full planes for 4:4:4. For 1920x1080
       NV12 this is 2048 * 1080 + 2048 * 540 = 3317760 bytes. */
    size_t size = pitch * rows + (is444 ? 2 * pitch * rows : pitch * (rows / 2));
    uint8_t *p = standin_mem_alloc(size, MEM_MAPPED, (uint64_t)(uintptr_t)hDecoder);
    if (!p)
        LEAVE(SE_OUT_OF_MEMORY);
    /* Each map gets a block of its own, filled now from the surface's state. Decoding into the
       surface afterwards does not change a frame that is already mapped, and one surface may be
       mapped more than once. */
    fill_picture(d, &d->surf[nPicIdx], p, pitch, rows);
    d->maps[d->nmapped++] = (struct mapping){ (uintptr_t)p, nPicIdx };
    standin_live.mapped_frames++;
    *pDevPtr = (unsigned long long)(uintptr_t)p;
    *pPitch = (unsigned)pitch;
    LEAVE(SE_SUCCESS);
}

CUresult cuda_standin_cuvidUnmapVideoFrame64(CUvideodecoder hDecoder, unsigned long long DevPtr)
{
    ENTER(cuvidUnmapVideoFrame64);
    NEED_INIT();
    struct decoder *d = decoder_get(hDecoder);
    if (!d) {
        standin_misuse("cuvidUnmapVideoFrame on an unknown decoder");
        LEAVE(SE_INVALID_HANDLE);
    }
    /* Only this decoder's list is searched, so an address mapped by another decoder, or one
       already unmapped, is refused as misuse. */
    for (int i = 0; i < d->nmapped; i++)
        if (d->maps[i].ptr == (uintptr_t)DevPtr) {
            standin_mem_free((void *)d->maps[i].ptr, MEM_MAPPED);
            /* The last entry fills the hole, which keeps the live entries contiguous. Returning at
               once matters, because index i now holds a different mapping. For the last entry this
               is a harmless self-assignment. */
            d->maps[i] = d->maps[--d->nmapped];
            standin_live.mapped_frames--;
            LEAVE(SE_SUCCESS);
        }
    standin_misuse("cuvidUnmapVideoFrame of %#llx, which this decoder has not mapped", DevPtr);
    LEAVE(SE_INVALID_VALUE);
}

CUresult cuda_standin_cuvidCtxLockCreate(CUvideoctxlock *pLock, CUcontext ctx)
{
    ENTER(cuvidCtxLockCreate);
    NEED_INIT();
    if (!pLock)
        LEAVE(SE_INVALID_VALUE);
    struct ctxlock *l = calloc(1, sizeof(*l));
    if (!l)
        LEAVE(SE_OUT_OF_MEMORY);
    /* The context is stored as given, without checking that it exists. */
    l->ctx = (uint64_t)(uintptr_t)ctx;
    uint64_t h = standin_handle_new(K_CTXLOCK, l);
    if (!h) {
        free(l);
        LEAVE(SE_OUT_OF_MEMORY);
    }
    standin_live.ctx_locks++;
    *pLock = (CUvideoctxlock)(uintptr_t)h;
    LEAVE(SE_SUCCESS);
}

CUresult cuda_standin_cuvidCtxLockDestroy(CUvideoctxlock lck)
{
    ENTER(cuvidCtxLockDestroy);
    NEED_INIT();
    uint64_t h = (uint64_t)(uintptr_t)lck;
    struct ctxlock *l = standin_handle_get(K_CTXLOCK, h);
    if (!l) {
        standin_misuse("cuvidCtxLockDestroy of an unknown lock");
        LEAVE(SE_INVALID_HANDLE);
    }
    standin_handle_drop(K_CTXLOCK, h);
    free(l);
    standin_live.ctx_locks--;
    LEAVE(SE_SUCCESS);
}

CUresult cuda_standin_cuvidCtxLock(CUvideoctxlock lck, unsigned int reserved_flags)
{
    ENTER(cuvidCtxLock);
    (void)reserved_flags;
    LEAVE(standin_handle_get(K_CTXLOCK, (uint64_t)(uintptr_t)lck) ? SE_SUCCESS : SE_INVALID_HANDLE);
}

CUresult cuda_standin_cuvidCtxUnlock(CUvideoctxlock lck, unsigned int reserved_flags)
{
    ENTER(cuvidCtxUnlock);
    (void)reserved_flags;
    LEAVE(standin_handle_get(K_CTXLOCK, (uint64_t)(uintptr_t)lck) ? SE_SUCCESS : SE_INVALID_HANDLE);
}

/* The parser and video-source API (FFmpeg's separate *_cuvid decoders). */
CUresult cuda_standin_cuvid_not_supported(int fn)
{
    /* The id comes from outside as a plain int, so it is checked before it indexes the tables. The
       -1 that cuda_standin_fn_id returns for an unknown name ends here. */
    if (fn < FN_cuvidGetDecoderCaps || fn >= FN_COUNT)
        return R(SE_INVALID_VALUE);
    standin_lock();
    /* Written out because ENTER needs the function name at compile time. The call is counted and
       can be made to fail like the others, and an injected code replaces the usual answer. */
    int inj = standin_fault((enum standin_fn)fn);
    if (!inj)
        standin_verbose("%s is not emulated (CUDA_ERROR_NOT_SUPPORTED)", standin_fn_name((enum standin_fn)fn));
    standin_unlock();
    return R(inj ? inj : SE_NOT_SUPPORTED);
}
