/*
 * CUDA driver stand-in (test-only): declarations shared by the sources of
 * libcuda.so.1. Nothing here is part of any public interface.
 */
#ifndef CUDA_STANDIN_INTERNAL_H
#define CUDA_STANDIN_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <ffnvcodec/dynlink_cuda.h>

#define STANDIN_EXPORT __attribute__((visibility("default")))
/* Hidden symbols link between the library's own sources but stay out of its dynamic symbol table,
   so a program that loads the library can neither bind to them nor replace them with a symbol of
   the same name. */
#define STANDIN_HIDDEN __attribute__((visibility("hidden")))

/* CUresult values of the real driver API (dynlink_cuda.h names only four). */
enum {
    /* Zero is also standin_fault's answer for a call that is not to fail, so any nonzero answer
       can be returned to the caller as it stands. */
    SE_SUCCESS = 0,
    SE_INVALID_VALUE = 1,
    SE_OUT_OF_MEMORY = 2,
    SE_NOT_INITIALIZED = 3,
    SE_DEINITIALIZED = 4,
    SE_NO_DEVICE = 100,
    SE_INVALID_DEVICE = 101,
    SE_INVALID_IMAGE = 200,
    SE_INVALID_CONTEXT = 201,
    SE_MAP_FAILED = 205,
    SE_UNMAP_FAILED = 206,
    SE_INVALID_PTX = 218,
    SE_INVALID_SOURCE = 300,
    SE_INVALID_HANDLE = 400,
    SE_NOT_FOUND = 500,
    /* Not a failure in the real API: the stream and event queries return it while work is still
       pending, so callers usually poll again. */
    SE_NOT_READY = 600,
    SE_ILLEGAL_ADDRESS = 700,
    SE_LAUNCH_OUT_OF_RESOURCES = 701,
    SE_PRIMARY_CONTEXT_ACTIVE = 708,
    SE_CONTEXT_IS_DESTROYED = 709,
    SE_LAUNCH_FAILED = 719,
    SE_NOT_PERMITTED = 800,
    SE_NOT_SUPPORTED = 801,
    SE_UNKNOWN = 999
};

/*
 * Every exported driver function, with the CUresult an injected failure
 * returns unless the plan names another. The order fixes the function ids.
 * X(exported name, short name accepted in plans or NULL, default error)
 */
#define STANDIN_FUNCTIONS(X)                                               \
    X(cuInit, NULL, SE_UNKNOWN)                                            \
    X(cuDriverGetVersion, NULL, SE_UNKNOWN)                                \
    X(cuDeviceGetCount, NULL, SE_UNKNOWN)                                  \
    X(cuDeviceGet, NULL, SE_INVALID_DEVICE)                                \
    X(cuDeviceGetAttribute, NULL, SE_INVALID_VALUE)                        \
    X(cuDeviceGetName, NULL, SE_INVALID_VALUE)                             \
    X(cuDeviceGetUuid, NULL, SE_INVALID_VALUE)                             \
    X(cuDeviceComputeCapability, NULL, SE_INVALID_VALUE)                   \
    X(cuCtxCreate_v2, "cuCtxCreate", SE_OUT_OF_MEMORY)                     \
    X(cuCtxSetLimit, NULL, SE_INVALID_VALUE)                               \
    X(cuCtxPushCurrent_v2, "cuCtxPushCurrent", SE_INVALID_CONTEXT)         \
    X(cuCtxPopCurrent_v2, "cuCtxPopCurrent", SE_INVALID_CONTEXT)           \
    X(cuCtxDestroy_v2, "cuCtxDestroy", SE_INVALID_CONTEXT)                 \
    X(cuCtxGetDevice, NULL, SE_INVALID_CONTEXT)                            \
    X(cuMemAlloc_v2, "cuMemAlloc", SE_OUT_OF_MEMORY)                       \
    X(cuMemAllocPitch_v2, "cuMemAllocPitch", SE_OUT_OF_MEMORY)             \
    X(cuMemAllocManaged, NULL, SE_OUT_OF_MEMORY)                           \
    X(cuMemsetD8Async, NULL, SE_INVALID_VALUE)                             \
    X(cuMemFree_v2, "cuMemFree", SE_INVALID_VALUE)                         \
    X(cuMemcpy, NULL, SE_INVALID_VALUE)                                    \
    X(cuMemcpyAsync, NULL, SE_INVALID_VALUE)                               \
    X(cuMemcpy2D_v2, "cuMemcpy2D", SE_INVALID_VALUE)                       \
    X(cuMemcpy2DAsync_v2, "cuMemcpy2DAsync", SE_INVALID_VALUE)             \
    X(cuMemcpyHtoD_v2, "cuMemcpyHtoD", SE_INVALID_VALUE)                   \
    X(cuMemcpyHtoDAsync_v2, "cuMemcpyHtoDAsync", SE_INVALID_VALUE)         \
    X(cuMemcpyDtoH_v2, "cuMemcpyDtoH", SE_INVALID_VALUE)                   \
    X(cuMemcpyDtoHAsync_v2, "cuMemcpyDtoHAsync", SE_INVALID_VALUE)         \
    X(cuMemcpyDtoD_v2, "cuMemcpyDtoD", SE_INVALID_VALUE)                   \
    X(cuMemcpyDtoDAsync_v2, "cuMemcpyDtoDAsync", SE_INVALID_VALUE)         \
    X(cuGetErrorName, NULL, SE_INVALID_VALUE)                              \
    X(cuGetErrorString, NULL, SE_INVALID_VALUE)                            \
    X(cuDevicePrimaryCtxRetain, NULL, SE_OUT_OF_MEMORY)                    \
    X(cuDevicePrimaryCtxRelease, NULL, SE_INVALID_CONTEXT)                 \
    X(cuDevicePrimaryCtxSetFlags, NULL, SE_INVALID_VALUE)                  \
    X(cuDevicePrimaryCtxGetState, NULL, SE_INVALID_VALUE)                  \
    X(cuDevicePrimaryCtxReset, NULL, SE_INVALID_VALUE)                     \
    X(cuStreamCreate, NULL, SE_OUT_OF_MEMORY)                              \
    X(cuStreamQuery, NULL, SE_INVALID_HANDLE)                              \
    X(cuStreamSynchronize, NULL, SE_LAUNCH_FAILED)                         \
    X(cuStreamDestroy_v2, "cuStreamDestroy", SE_INVALID_HANDLE)            \
    X(cuStreamAddCallback, NULL, SE_INVALID_VALUE)                         \
    X(cuEventCreate, NULL, SE_OUT_OF_MEMORY)                               \
    X(cuEventDestroy_v2, "cuEventDestroy", SE_INVALID_HANDLE)              \
    X(cuEventSynchronize, NULL, SE_LAUNCH_FAILED)                          \
    X(cuEventQuery, NULL, SE_INVALID_HANDLE)                               \
    X(cuEventRecord, NULL, SE_INVALID_HANDLE)                              \
    X(cuLaunchKernel, NULL, SE_LAUNCH_FAILED)                              \
    X(cuLinkCreate, NULL, SE_NOT_SUPPORTED)                                \
    X(cuLinkAddData, NULL, SE_NOT_SUPPORTED)                               \
    X(cuLinkComplete, NULL, SE_NOT_SUPPORTED)                              \
    X(cuLinkDestroy, NULL, SE_NOT_SUPPORTED)                               \
    X(cuModuleLoadData, NULL, SE_INVALID_IMAGE)                            \
    X(cuModuleUnload, NULL, SE_INVALID_HANDLE)                             \
    X(cuModuleGetFunction, NULL, SE_NOT_FOUND)                             \
    X(cuModuleGetGlobal, NULL, SE_NOT_FOUND)                               \
    X(cuTexObjectCreate, NULL, SE_INVALID_VALUE)                           \
    X(cuTexObjectDestroy, NULL, SE_INVALID_VALUE)                          \
    X(cuGLGetDevices_v2, "cuGLGetDevices", SE_NOT_SUPPORTED)               \
    X(cuGraphicsGLRegisterImage, NULL, SE_NOT_SUPPORTED)                   \
    X(cuGraphicsUnregisterResource, NULL, SE_NOT_SUPPORTED)                \
    X(cuGraphicsMapResources, NULL, SE_NOT_SUPPORTED)                      \
    X(cuGraphicsUnmapResources, NULL, SE_NOT_SUPPORTED)                    \
    X(cuGraphicsSubResourceGetMappedArray, NULL, SE_NOT_SUPPORTED)         \
    X(cuGraphicsResourceGetMappedPointer_v2,                               \
      "cuGraphicsResourceGetMappedPointer", SE_NOT_SUPPORTED)              \
    X(cuImportExternalMemory, NULL, SE_NOT_SUPPORTED)                      \
    X(cuDestroyExternalMemory, NULL, SE_NOT_SUPPORTED)                     \
    X(cuExternalMemoryGetMappedBuffer, NULL, SE_NOT_SUPPORTED)             \
    X(cuExternalMemoryGetMappedMipmappedArray, NULL, SE_NOT_SUPPORTED)     \
    X(cuMipmappedArrayGetLevel, NULL, SE_NOT_SUPPORTED)                    \
    X(cuMipmappedArrayDestroy, NULL, SE_NOT_SUPPORTED)                     \
    X(cuImportExternalSemaphore, NULL, SE_NOT_SUPPORTED)                   \
    X(cuDestroyExternalSemaphore, NULL, SE_NOT_SUPPORTED)                  \
    X(cuSignalExternalSemaphoresAsync, NULL, SE_NOT_SUPPORTED)             \
    X(cuWaitExternalSemaphoresAsync, NULL, SE_NOT_SUPPORTED)               \
    X(cuArray3DCreate_v2, "cuArray3DCreate", SE_NOT_SUPPORTED)             \
    X(cuArrayDestroy, NULL, SE_NOT_SUPPORTED)                              \
    X(cuEGLStreamProducerConnect, NULL, SE_NOT_SUPPORTED)                  \
    X(cuEGLStreamProducerDisconnect, NULL, SE_NOT_SUPPORTED)               \
    X(cuEGLStreamConsumerDisconnect, NULL, SE_NOT_SUPPORTED)               \
    X(cuEGLStreamProducerPresentFrame, NULL, SE_NOT_SUPPORTED)             \
    X(cuEGLStreamProducerReturnFrame, NULL, SE_NOT_SUPPORTED)              \
    X(cuvidGetDecoderCaps, NULL, SE_UNKNOWN)                               \
    X(cuvidCreateDecoder, NULL, SE_UNKNOWN)                                \
    X(cuvidDestroyDecoder, NULL, SE_UNKNOWN)                               \
    X(cuvidDecodePicture, NULL, SE_UNKNOWN)                                \
    X(cuvidGetDecodeStatus, NULL, SE_UNKNOWN)                              \
    X(cuvidReconfigureDecoder, NULL, SE_UNKNOWN)                           \
    X(cuvidMapVideoFrame64, "cuvidMapVideoFrame", SE_MAP_FAILED)           \
    X(cuvidUnmapVideoFrame64, "cuvidUnmapVideoFrame", SE_UNMAP_FAILED)     \
    X(cuvidCtxLockCreate, NULL, SE_UNKNOWN)                                \
    X(cuvidCtxLockDestroy, NULL, SE_UNKNOWN)                               \
    X(cuvidCtxLock, NULL, SE_UNKNOWN)                                      \
    X(cuvidCtxUnlock, NULL, SE_UNKNOWN)                                    \
    X(cuvidCreateVideoSource, NULL, SE_NOT_SUPPORTED)                      \
    X(cuvidCreateVideoSourceW, NULL, SE_NOT_SUPPORTED)                     \
    X(cuvidDestroyVideoSource, NULL, SE_NOT_SUPPORTED)                     \
    X(cuvidSetVideoSourceState, NULL, SE_NOT_SUPPORTED)                    \
    X(cuvidGetSourceVideoFormat, NULL, SE_NOT_SUPPORTED)                   \
    X(cuvidGetSourceAudioFormat, NULL, SE_NOT_SUPPORTED)                   \
    X(cuvidCreateVideoParser, NULL, SE_NOT_SUPPORTED)                      \
    X(cuvidParseVideoData, NULL, SE_NOT_SUPPORTED)                         \
    X(cuvidDestroyVideoParser, NULL, SE_NOT_SUPPORTED)

/* Each list entry becomes FN_ plus its exported name, suffix included, so cuInit gives FN_cuInit =
   0 and cuMemAlloc_v2 gives FN_cuMemAlloc_v2. The alias and error arguments are dropped here.
   FN_COUNT comes last and equals the number of entries, which makes it the size for an array
   indexed by id. Inserting an entry shifts every later id, so such arrays should be expanded from
   the same list. */
enum standin_fn {
#define STANDIN_FN_ENUM(name, alias, err) FN_##name,
    STANDIN_FUNCTIONS(STANDIN_FN_ENUM)
#undef STANDIN_FN_ENUM
    FN_COUNT
};

/* ---- global state (standin_state.c) -------------------------------- */

/* One lock guards all stand-in state: FFmpeg calls in from several threads. */
STANDIN_HIDDEN void standin_lock(void);
/* Every way out of a locked section, early error returns included, has to pass through here, or
   other threads block at their next standin_lock. */
STANDIN_HIDDEN void standin_unlock(void);

/*
 * Counts the call (under the lock) and answers the injected CUresult, or
 * SE_SUCCESS when the failure plan does not name this call.
 */
STANDIN_HIDDEN int standin_fault(enum standin_fn fn);

/* Messages: misuse (always printed unless quiet), verbose, trace. */
STANDIN_HIDDEN void standin_misuse(const char *fmt, ...)
    __attribute__((format(printf, 1, 2)));
STANDIN_HIDDEN void standin_verbose(const char *fmt, ...)
    __attribute__((format(printf, 1, 2)));
/* The format indexes are 2 and 3 because fn precedes fmt. A new parameter ahead of fmt means
   raising both, or the compiler checks the wrong argument. */
STANDIN_HIDDEN void standin_trace(enum standin_fn fn, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

STANDIN_HIDDEN const char *standin_fn_name(enum standin_fn fn);

struct standin_config {
    int devices;              /* CUDA_STANDIN_DEVICES */
    int verbose;              /* CUDA_STANDIN_VERBOSE */
    int quiet;                /* CUDA_STANDIN_QUIET */
    unsigned char fill;       /* CUDA_STANDIN_FILL */
    /* Affects only textures that are both linear and read as integers; fetch_uint tests it on
       every such fetch, so a change during a run would mix two filters in one image. With texels
       10 and 20 in a row, a fetch at x = 1.25, y = 0.5 weighs them 64 and 192 out of 256, and 17.5
       rounds to 18. When this is set, the fetch takes texel floor(1.25) = 1 and returns 20. */
    int linear_int_point;     /* CUDA_STANDIN_LINEAR_INT=point */
    unsigned long long memory_limit; /* CUDA_STANDIN_MEMORY */
    unsigned int nvdec_codec_mask;   /* CUDA_STANDIN_NVDEC_CODECS */
};
STANDIN_HIDDEN extern struct standin_config standin_cfg;

/* Ledger counters (live objects), updated under the lock. */
struct standin_counts {
    /* The counters are signed, so a release counted once too often shows as a negative number
       instead of wrapping to a huge one. */
    long long mem_allocs, mem_bytes, mem_peak_bytes;
    long long contexts, primary_retains, pushes;
    long long streams, events, modules, textures;
    long long decoders, mapped_frames, ctx_locks;
    long long misuse, faults;
};
STANDIN_HIDDEN extern struct standin_counts standin_live;

/* ---- handles (standin_driver.c) ------------------------------------- */

/*
 * Handles are tag | generation | slot, never reused, never dereferenced
 * by callers. Each kind has its own table.
 */
enum standin_kind {
    /* Numbering starts at 1, so 0 is no valid kind. K_COUNT is 9, one past K_CTXLOCK, so an array
       of K_COUNT entries can be indexed by kind directly with entry 0 unused. New kinds belong
       before K_COUNT. */
    K_CONTEXT = 1, K_STREAM, K_EVENT, K_MODULE, K_FUNCTION, K_TEXTURE,
    K_DECODER, K_CTXLOCK, K_COUNT
};
STANDIN_HIDDEN uint64_t standin_handle_new(enum standin_kind kind, void *obj);
/* The kind selects the table, so a handle must be looked up with the kind it was created with. */
STANDIN_HIDDEN void *standin_handle_get(enum standin_kind kind, uint64_t h);
/* Because the generation is part of the number, a handle kept after this call differs from one
   issued later for the same slot. */
STANDIN_HIDDEN void standin_handle_drop(enum standin_kind kind, uint64_t h);

/* Device memory registry: host blocks standing for device allocations. */
enum standin_mem_kind { MEM_DEVICE = 1, MEM_MANAGED, MEM_MAPPED };
STANDIN_HIDDEN void *standin_mem_alloc(size_t size, enum standin_mem_kind kind,
                                       uint64_t owner);
STANDIN_HIDDEN int standin_mem_free(void *ptr, enum standin_mem_kind kind);
/* Is [ptr, ptr + len) inside one live allocation? */
STANDIN_HIDDEN int standin_mem_range_ok(uintptr_t ptr, size_t len);
STANDIN_HIDDEN int standin_mem_is_device(uintptr_t ptr);

/* The context on top of this thread's stack, or 0 with the error. */
STANDIN_HIDDEN uint64_t standin_current_context(int *err);
STANDIN_HIDDEN int standin_initialized(void);

/* ---- kernels (standin_kernels.c) ------------------------------------ */

struct standin_tex {
    /* Texel (x, y) starts at base + y * pitch + x * bytes * channels. With 2 bytes, 2 channels and
       a pitch of 256, texel (3, 2) lies at offset 512 + 12 = 524. The kernels only read through
       this pointer and never free it. */
    const uint8_t *base;
    /* Counted in bytes, not texels, and may exceed the row's pixel data. */
    size_t pitch;
    /* In texels of this plane, not of the whole frame. Both must be at least 1, since clamping
       moves an outside coordinate to width - 1 or height - 1. */
    int width, height;
    /* Also sets the divisor of float reads, 255 or 65535. The cubic kernels multiply by the
       matching factor, chosen from their input format, so texture and format have to agree.
       Two-byte samples are assembled low byte first. */
    int bytes;      /* bytes per channel: 1 or 2 */
    /* Components beyond this count read as 0. It must not exceed 4, the size of the fetch result. */
    int channels;   /* 1, 2 or 4 */
    /* Filtering is centred on half coordinates: x = 3.5 returns texel 3 alone, while x = 3.0
       averages texels 2 and 3. Bicubic and Lanczos fetch at whole coordinates and do their own
       weighting, so they hit single texels only when this is 0. */
    int linear;     /* CU_TR_FILTER_MODE_LINEAR */
    /* Nearest and Bilinear fetch integers and need this set; Bicubic and Lanczos fetch floats and
       need it clear. A mismatch copies the bits without converting them: 1.0f arrives as
       0x3f800000, which an 8-bit mask turns into 0. */
    int read_int;   /* CU_TRSF_READ_AS_INTEGER */
    /* Coordinates are multiplied by width and height before the lookup, so 0.5 across 640 texels
       becomes 320. The kernels already compute positions in texels and therefore expect 0 here. */
    int normalized; /* CU_TRSF_NORMALIZED_COORDINATES */
    /* Outside texels read as 0 in every channel. Linear filtering tests its four texels one by
       one, so edges fade: at x = 0.25 the outside neighbour weighs 64 of 256 and leaves three
       quarters of texel 0. */
    int border;     /* address mode border (else clamp) */
};

/* Opaque outside the kernel source. A lookup returns a pointer into a static table, so it stays
   valid for the life of the library and must not be freed. The table is filled on the first lookup
   behind a plain flag, so concurrent callers must serialise. Subsample_Bilinear_nv12_p010le_uv
   resolves to the bilinear chroma kernel from nv12 to p010le; a name pairing a YUV format with
   bgr0 or rgb0 yields NULL. */
struct standin_kernel;
/* Finds the host implementation of a kernel by name, or NULL. */
STANDIN_HIDDEN const struct standin_kernel *standin_kernel_find(const char *name);
/* How the kernel writes destination plane p (0..3): element size in bytes
 * (0 = not written). */
STANDIN_HIDDEN int standin_kernel_dst_elem(const struct standin_kernel *k, int p);
/*
 * Runs a Subsample_* kernel over the grid. tex[i] may be NULL for slots
 * the kernel does not read. dst[] are the destination plane addresses.
 */
STANDIN_HIDDEN void standin_kernel_run(const struct standin_kernel *k,
                                       const struct standin_tex *tex[4],
                                       uint8_t *dst[4],
                                       int dst_width, int dst_height, int dst_pitch,
                                       int src_width, int src_height, float param,
                                       int xmax, int ymax);
/* Tells which tex[] entries must be non-NULL for a run. Slots follow the input format, while
   standin_kernel_dst_elem follows the output format: nv12 to yuv420p with _uv reads slot 1 only,
   yet writes planes 1 and 2. Without _uv it is slot 0 alone, and the _uv kernels of bgr0 and rgb0
   read nothing, as their run returns at once. */
STANDIN_HIDDEN int standin_kernel_reads_tex(const struct standin_kernel *k, int i);

#endif
