/*
 * CUDA driver stand-in (test-only): host implementations of the kernels of
 * FFmpeg 5.1's scale_cuda filter (libavfilter/vf_scale_cuda.cu), named
 * Subsample_<Nearest|Bilinear|Bicubic|Lanczos>_<in>_<out>[_uv].
 *
 * The arithmetic follows the PTX that Debian's libavfilter 5.1.9 embeds
 * (clang's NVPTX output of vf_scale_cuda.cu): the same float operations in
 * the same order, with fmaf() where the PTX fuses a multiply and an add,
 * division rounded to nearest (div.rn), float-to-integer conversion by
 * truncation with saturation to 16 bits (cvt.rzi.u16.f32) and 8-bit stores
 * keeping the low byte (st.u8). This file must be compiled with
 * -ffp-contract=off so that the compiler fuses nothing else.
 *
 * Texture fetches follow the CUDA programming guide for unnormalised
 * coordinates with clamping: point sampling reads texel floor(x); linear
 * filtering reads texels floor(x - 0.5) and the next one, with a weight
 * quantised to 8 fractional bits. What real hardware returns for linear
 * filtering combined with CU_TRSF_READ_AS_INTEGER (the Bilinear kernels)
 * is not documented; the stand-in rounds the exactly weighted sum to the
 * nearest integer (or point-samples, with CUDA_STANDIN_LINEAR_INT=point).
 * The Lanczos kernels use __sinf on the GPU (sin.approx.f32); the stand-in
 * uses sinf, so Lanczos results may differ from a GPU in the last bit.
 */
#include "standin_internal.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

enum alg { A_NEAREST, A_BILINEAR, A_BICUBIC, A_LANCZOS, A_COUNT };
static const char *const g_alg_names[A_COUNT] = { "Nearest", "Bilinear", "Bicubic", "Lanczos" };

enum layout { L_PLANAR, L_SEMI, L_RGB };

struct pixfmt {
    const char *name;
    int depth;  /* 8, 10 or 16: the conversion class of vf_scale_cuda.cu */
    int bytes;  /* bytes per component */
    enum layout layout;
    int rgb;    /* for L_RGB: 1 = rgb0, 0 = bgr0 */
};

static const struct pixfmt g_fmts[] = {
    { "yuv420p", 8, 1, L_PLANAR, 0 },
    { "nv12", 8, 1, L_SEMI, 0 },
    { "yuv444p", 8, 1, L_PLANAR, 0 },
    { "p010le", 10, 2, L_SEMI, 0 },
    { "p016le", 16, 2, L_SEMI, 0 },
    { "yuv444p16le", 16, 2, L_PLANAR, 0 },
    { "bgr0", 8, 1, L_RGB, 0 },
    { "rgb0", 8, 1, L_RGB, 1 },
};
#define NFMTS ((int)(sizeof(g_fmts) / sizeof(g_fmts[0])))
#define NYUV 6

struct standin_kernel {
    enum alg alg;
    const struct pixfmt *in, *out;
    int uv;
};

static struct standin_kernel g_kernels[A_COUNT][NFMTS][NFMTS][2];
static int g_kernels_ready;

static int fmt_index(const char *s, size_t n)
{
    for (int i = 0; i < NFMTS; i++)
        if (strlen(g_fmts[i].name) == n && !strncmp(g_fmts[i].name, s, n))
            return i;
    return -1;
}

const struct standin_kernel *standin_kernel_find(const char *name)
{
    if (!g_kernels_ready) {
        for (int a = 0; a < A_COUNT; a++)
            for (int i = 0; i < NFMTS; i++)
                for (int o = 0; o < NFMTS; o++)
                    for (int u = 0; u < 2; u++)
                        g_kernels[a][i][o][u] = (struct standin_kernel){ a, &g_fmts[i], &g_fmts[o], u };
        g_kernels_ready = 1;
    }
    static const char prefix[] = "Subsample_";
    if (strncmp(name, prefix, sizeof(prefix) - 1))
        return NULL;
    const char *p = name + sizeof(prefix) - 1;
    int a;
    for (a = 0; a < A_COUNT; a++) {
        size_t n = strlen(g_alg_names[a]);
        if (!strncmp(p, g_alg_names[a], n) && p[n] == '_') {
            p += n + 1;
            break;
        }
    }
    if (a == A_COUNT)
        return NULL;
    const char *u1 = strchr(p, '_');
    if (!u1)
        return NULL;
    int in = fmt_index(p, (size_t)(u1 - p));
    const char *q = u1 + 1;
    const char *u2 = strchr(q, '_');
    int uv = 0;
    size_t qn = strlen(q);
    if (u2) {
        if (strcmp(u2, "_uv"))
            return NULL;
        uv = 1;
        qn = (size_t)(u2 - q);
    }
    int out = fmt_index(q, qn);
    if (in < 0 || out < 0)
        return NULL;
    /* vf_scale_cuda.cu pairs YUV formats with each other and the four
     * bgr0/rgb0 combinations with each other only. */
    if ((in < NYUV) != (out < NYUV))
        return NULL;
    return &g_kernels[a][in][out][uv];
}

int standin_kernel_reads_tex(const struct standin_kernel *k, int i)
{
    if (!k->uv)
        return i == 0;
    switch (k->in->layout) {
    case L_SEMI:
        return i == 1;
    case L_PLANAR:
        return i == 1 || i == 2;
    default:
        return 0; /* bgr0/rgb0 _uv kernels do nothing */
    }
}

int standin_kernel_dst_elem(const struct standin_kernel *k, int p)
{
    if (!k->uv) {
        if (p != 0)
            return 0;
        return k->out->layout == L_RGB ? 4 : k->out->bytes;
    }
    switch (k->out->layout) {
    case L_SEMI:
        return p == 1 ? 2 * k->out->bytes : 0;
    case L_PLANAR:
        return (p == 1 || p == 2) ? k->out->bytes : 0;
    default:
        return 0;
    }
}

/* ---- texture fetches ------------------------------------------------------ */

static int ifloor(float v)
{
    if (v != v)
        return 0;
    if (v < -1e9f)
        return -1000000000;
    if (v > 1e9f)
        return 1000000000;
    return (int)floorf(v);
}

/* Texel (x, y) with clamping (or zero outside, for border addressing). */
static inline void texel(const struct standin_tex *t, int x, int y, uint32_t v[4])
{
    v[0] = v[1] = v[2] = v[3] = 0;
    if (x < 0 || x >= t->width || y < 0 || y >= t->height) {
        if (t->border)
            return;
        x = x < 0 ? 0 : x >= t->width ? t->width - 1 : x;
        y = y < 0 ? 0 : y >= t->height ? t->height - 1 : y;
    }
    const uint8_t *p = t->base + (size_t)y * t->pitch + (size_t)x * (size_t)(t->bytes * t->channels);
    if (t->bytes == 1) {
        for (int c = 0; c < t->channels; c++)
            v[c] = p[c];
    } else {
        for (int c = 0; c < t->channels; c++)
            v[c] = (uint32_t)p[2 * c] | ((uint32_t)p[2 * c + 1] << 8);
    }
}

/* Linear filtering with 8-bit fractional weights: the exact weighted sum of
 * the four texels, scaled by 65536. */
static void linear_sum(const struct standin_tex *t, float x, float y, uint64_t s[4])
{
    float xb = x - 0.5f, yb = y - 0.5f;
    int i = ifloor(xb), j = ifloor(yb);
    uint64_t a = (uint64_t)lrintf((xb - floorf(xb)) * 256.0f);
    uint64_t b = (uint64_t)lrintf((yb - floorf(yb)) * 256.0f);
    if (xb != xb)
        a = 0;
    if (yb != yb)
        b = 0;
    uint32_t t00[4], t10[4], t01[4], t11[4];
    texel(t, i, j, t00);
    texel(t, i + 1, j, t10);
    texel(t, i, j + 1, t01);
    texel(t, i + 1, j + 1, t11);
    for (int c = 0; c < 4; c++)
        s[c] = (256 - a) * (256 - b) * t00[c] + a * (256 - b) * t10[c] + (256 - a) * b * t01[c] +
               a * b * t11[c];
}

static void fetch_float(const struct standin_tex *t, float x, float y, float out[4]);

/* tex.2d.v4.u32.f32: what an integer read returns. */
static void fetch_uint(const struct standin_tex *t, float x, float y, uint32_t out[4])
{
    if (!t->read_int) {
        /* An integer fetch from a texture that returns floats gets the bits. */
        float f[4];
        fetch_float(t, x, y, f);
        memcpy(out, f, sizeof(f));
        return;
    }
    if (t->normalized) {
        x *= (float)t->width;
        y *= (float)t->height;
    }
    if (t->linear && !standin_cfg.linear_int_point) {
        uint64_t s[4];
        linear_sum(t, x, y, s);
        for (int c = 0; c < 4; c++)
            out[c] = (uint32_t)((s[c] + 32768) >> 16);
        return;
    }
    texel(t, ifloor(x), ifloor(y), out);
}

/* tex.2d.v4.f32.f32: a normalised-float read (8-bit / 255, 16-bit / 65535). */
static void fetch_float(const struct standin_tex *t, float x, float y, float out[4])
{
    if (t->read_int) {
        uint32_t u[4];
        struct standin_tex tt = *t;
        tt.read_int = 1;
        fetch_uint(&tt, x, y, u);
        memcpy(out, u, sizeof(u));
        return;
    }
    if (t->normalized) {
        x *= (float)t->width;
        y *= (float)t->height;
    }
    float scale = t->bytes == 1 ? 255.0f : 65535.0f;
    if (t->linear) {
        uint64_t s[4];
        linear_sum(t, x, y, s);
        for (int c = 0; c < 4; c++)
            out[c] = (float)s[c] / 65536.0f / scale;
        return;
    }
    uint32_t v[4];
    texel(t, ifloor(x), ifloor(y), v);
    for (int c = 0; c < 4; c++)
        out[c] = (float)v[c] / scale;
}

/* ---- coefficients ----------------------------------------------------------- */

#define SCALE_CUDA_PARAM_DEFAULT 999999.0f

/* bicubic_coeffs() as the PTX evaluates it. */
static void bicubic_coeffs(float x, float param, float c[4])
{
    float A = param == SCALE_CUDA_PARAM_DEFAULT ? 0.0f : -param;
    float x1 = x + 1.0f;
    float m5 = A * -5.0f;
    float t52 = fmaf(A, x1, m5);
    float p8 = A * 8.0f;
    float t54 = fmaf(x1, t52, p8);
    float m4 = A * -4.0f;
    c[0] = fmaf(x1, t54, m4);
    float a2 = A + 2.0f;
    float na3 = -(A + 3.0f);
    float t60 = fmaf(a2, x, na3);
    float t61 = x * t60;
    c[1] = fmaf(x, t61, 1.0f);
    float omx = 1.0f - x;
    float t65 = fmaf(a2, omx, na3);
    float t66 = omx * t65;
    c[2] = fmaf(omx, t66, 1.0f);
    c[3] = ((1.0f - c[0]) - c[1]) - c[2];
}

/* lanczos_coeffs(); the GPU uses __sinf, this uses sinf. */
static void lanczos_coeffs(float x, float c[4])
{
    const float pi = 3.141592654f;
    float r[4] = { pi * (x + 1), pi * x, pi * (x - 1), pi * (x - 2) };
    for (int i = 0; i < 4; i++)
        r[i] = r[i] == 0.0f ? 1.0f : sinf(r[i]) * sinf(r[i] / 2.0f) / (r[i] * r[i] / 2.0f);
    float s = r[0] + r[1] + r[2] + r[3];
    for (int i = 0; i < 4; i++)
        c[i] = r[i] / s;
}

/* cvt.rzi.u16.f32: truncation, saturated to [0, 65535], NaN -> 0. */
static inline uint32_t cvt_rzi_u16(float f)
{
    if (!(f > 0.0f))
        return 0;
    if (f >= 65535.0f)
        return 65535;
    return (uint32_t)f;
}

/* ---- per-axis set-up ---------------------------------------------------------- */

struct axis {
    float *c0, *c1;  /* Nearest: c0 = coordinate; Bilinear: c0 = minus, c1 = plus */
    float *pos;      /* Bicubic/Lanczos: floor(xi) */
    float (*coef)[4];
};

static int axis_setup(struct axis *ax, enum alg alg, int n, float scale, float param)
{
    memset(ax, 0, sizeof(*ax));
    size_t sz = (size_t)(n > 0 ? n : 1);
    switch (alg) {
    case A_NEAREST:
        ax->c0 = malloc(sz * sizeof(float));
        if (!ax->c0)
            return -1;
        for (int i = 0; i < n; i++)
            ax->c0[i] = scale * ((float)i + 0.5f);
        return 0;
    case A_BILINEAR: {
        ax->c0 = malloc(sz * sizeof(float));
        ax->c1 = malloc(sz * sizeof(float));
        if (!ax->c0 || !ax->c1)
            return -1;
        float w = fminf(fmaxf((scale + -1.0f) * 0.5f, 0.0f), 1.0f);
        float d = w / (w + 0.5f);
        for (int i = 0; i < n; i++) {
            float o = (float)i + 0.5f;
            ax->c0[i] = fmaf(scale, o, -d);
            ax->c1[i] = fmaf(scale, o, d);
        }
        return 0;
    }
    default:
        ax->pos = malloc(sz * sizeof(float));
        ax->coef = malloc(sz * sizeof(*ax->coef));
        if (!ax->pos || !ax->coef)
            return -1;
        for (int i = 0; i < n; i++) {
            float xi = fmaf(scale, (float)i + 0.5f, -0.5f);
            float p = floorf(xi);
            float f = xi - p;
            ax->pos[i] = p;
            if (alg == A_BICUBIC)
                bicubic_coeffs(f, param, ax->coef[i]);
            else
                lanczos_coeffs(f, ax->coef[i]);
        }
        return 0;
    }
}

static void axis_free(struct axis *ax)
{
    free(ax->c0);
    free(ax->c1);
    free(ax->pos);
    free(ax->coef);
}

/* ---- sampling: Subsample_<alg><in_T>() for one texture ------------------------ */

/* nch: components of in_T (1, 2 or 4); mask: in_T's range. Result in v[]. */
static void subsample(enum alg alg, const struct standin_tex *t, int nch, uint32_t mask, float factor,
                      const struct axis *ax, const struct axis *ay, int xo, int yo, uint32_t v[4])
{
    switch (alg) {
    case A_NEAREST: {
        uint32_t r[4];
        fetch_uint(t, ax->c0[xo], ay->c0[yo], r);
        for (int c = 0; c < nch; c++)
            v[c] = r[c] & mask;
        return;
    }
    case A_BILINEAR: {
        uint32_t a[4], b[4], cc[4], d[4];
        fetch_uint(t, ax->c0[xo], ay->c0[yo], a);
        fetch_uint(t, ax->c1[xo], ay->c0[yo], b);
        fetch_uint(t, ax->c0[xo], ay->c1[yo], cc);
        fetch_uint(t, ax->c1[xo], ay->c1[yo], d);
        for (int c = 0; c < nch; c++)
            v[c] = ((2u + (a[c] & mask) + (b[c] & mask) + (cc[c] & mask) + (d[c] & mask)) >> 2) & mask;
        return;
    }
    default: {
        const float *cx = ax->coef[xo], *cy = ay->coef[yo];
        float px = ax->pos[xo], py = ay->pos[yo];
        float xs[4] = { px + -1.0f, px, px + 1.0f, px + 2.0f };
        float ys[4] = { py + -1.0f, py, py + 1.0f, py + 2.0f };
        float row[4][4];
        for (int j = 0; j < 4; j++) {
            float p[4][4];
            for (int i = 0; i < 4; i++)
                fetch_float(t, xs[i], ys[j], p[i]);
            for (int c = 0; c < nch; c++)
                row[j][c] = fmaf(cx[3], p[3][c], fmaf(cx[2], p[2][c], fmaf(cx[0], p[0][c], cx[1] * p[1][c])));
        }
        for (int c = 0; c < nch; c++) {
            float s = fmaf(cy[3], row[3][c], fmaf(cy[2], row[2][c], fmaf(cy[0], row[0][c], cy[1] * row[1][c])));
            v[c] = cvt_rzi_u16(s * factor) & mask;
        }
        return;
    }
    }
}

/* conv_* of vf_scale_cuda.cu between the 8-, 10- and 16-bit classes. */
static inline uint32_t conv(uint32_t v, int in_depth, int out_depth)
{
    if (in_depth == out_depth)
        return v;
    if (in_depth == 8)
        return out_depth == 10 ? ((v | (v << 8)) & 0xffc0u) : (v | (v << 8));
    if (in_depth == 10)
        return out_depth == 8 ? v >> 8 : (v | (v >> 10)) & 0xffffu;
    return out_depth == 8 ? v >> 8 : v & 0xffc0u; /* 16 -> 8 / 10 */
}

static inline void store(uint8_t *p, int bytes, uint32_t v)
{
    if (bytes == 1) {
        p[0] = (uint8_t)v;
    } else {
        p[0] = (uint8_t)v;
        p[1] = (uint8_t)(v >> 8);
    }
}

void standin_kernel_run(const struct standin_kernel *k, const struct standin_tex *tex[4], uint8_t *dst[4],
                        int dst_width, int dst_height, int dst_pitch, int src_width, int src_height,
                        float param, int xmax, int ymax)
{
    const struct pixfmt *in = k->in, *out = k->out;
    if (k->uv && in->layout == L_RGB)
        return; /* Convert_uv of bgr0/rgb0 is empty */

    float hscale = (float)src_width / (float)dst_width;
    float vscale = (float)src_height / (float)dst_height;
    struct axis ax, ay;
    if (axis_setup(&ax, k->alg, xmax, hscale, param) || axis_setup(&ay, k->alg, ymax, vscale, param)) {
        axis_free(&ax);
        axis_free(&ay);
        return;
    }
    uint32_t mask = in->bytes == 1 ? 0xffu : 0xffffu;
    float factor = in->depth > 8 ? 65535.0f : 255.0f;
    int ob = out->bytes;

    for (int yo = 0; yo < ymax; yo++) {
        for (int xo = 0; xo < xmax; xo++) {
            uint32_t v[4] = { 0, 0, 0, 0 };
            if (!k->uv) {
                int elem = standin_kernel_dst_elem(k, 0);
                size_t stride = (size_t)(dst_pitch / elem) * (size_t)elem;
                uint8_t *d = dst[0] + (size_t)yo * stride + (size_t)xo * (size_t)elem;
                if (in->layout == L_RGB) {
                    subsample(k->alg, tex[0], 4, mask, factor, &ax, &ay, xo, yo, v);
                    if (in->rgb != out->rgb) {
                        uint32_t tmp = v[0];
                        v[0] = v[2];
                        v[2] = tmp;
                    }
                    for (int c = 0; c < 4; c++)
                        d[c] = (uint8_t)v[c];
                } else {
                    subsample(k->alg, tex[0], 1, mask, factor, &ax, &ay, xo, yo, v);
                    store(d, ob, conv(v[0], in->depth, out->depth));
                }
                continue;
            }
            uint32_t u, w;
            if (in->layout == L_SEMI) {
                subsample(k->alg, tex[1], 2, mask, factor, &ax, &ay, xo, yo, v);
                u = v[0];
                w = v[1];
            } else {
                subsample(k->alg, tex[1], 1, mask, factor, &ax, &ay, xo, yo, v);
                u = v[0];
                subsample(k->alg, tex[2], 1, mask, factor, &ax, &ay, xo, yo, v);
                w = v[0];
            }
            u = conv(u, in->depth, out->depth);
            w = conv(w, in->depth, out->depth);
            if (out->layout == L_SEMI) {
                int elem = 2 * ob;
                size_t stride = (size_t)(dst_pitch / elem) * (size_t)elem;
                uint8_t *d = dst[1] + (size_t)yo * stride + (size_t)xo * (size_t)elem;
                store(d, ob, u);
                store(d + ob, ob, w);
            } else {
                size_t stride = (size_t)(dst_pitch / ob) * (size_t)ob;
                size_t off = (size_t)yo * stride + (size_t)xo * (size_t)ob;
                store(dst[1] + off, ob, u);
                store(dst[2] + off, ob, w);
            }
        }
    }
    axis_free(&ax);
    axis_free(&ay);
}
