/*
 * CUDA driver stand-in (test-only): the driver API of libcuda.so.1 in host
 * memory. Each export is declared through the ffnvcodec function typedef
 * (tcuXxx), so a signature that differs from the header does not compile.
 */
#define _GNU_SOURCE
#include "standin_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Serves CUDA driver calls from host memory: device buffers are aligned heap blocks in a sorted
   registry, and copies, fills and kernels finish on the calling thread before the call returns. A
   typical entry point takes the lock and consults the failure plan through ENTER, checks cuInit or
   the thread's context stack, validates its arguments and exits through LEAVE. Contexts, streams,
   events, modules, functions and textures sit behind generation-tagged handles, so stale ones are
   detected. A launch joins these parts: function and texture handles are resolved, ranges are
   checked in the registry, then standin_kernel_run does the work. */
STANDIN_HIDDEN const char *standin_error_name(int code, const char **text);

/* Casts without translating, so the internal SE_ codes and injected fault codes must already carry
   the numeric values of CUresult. */
#define R(code) ((CUresult)(code))

/* Declarations through the header's typedefs: the compiler checks that the
 * definitions below match them. */
#define DECLARE(name, type) STANDIN_EXPORT type name;
DECLARE(cuInit, tcuInit)
DECLARE(cuDeviceGetCount, tcuDeviceGetCount)
DECLARE(cuDeviceGet, tcuDeviceGet)
DECLARE(cuDeviceGetAttribute, tcuDeviceGetAttribute)
DECLARE(cuDeviceGetName, tcuDeviceGetName)
DECLARE(cuDeviceGetUuid, tcuDeviceGetUuid)
DECLARE(cuDeviceComputeCapability, tcuDeviceComputeCapability)
DECLARE(cuCtxCreate_v2, tcuCtxCreate_v2)
DECLARE(cuCtxSetLimit, tcuCtxSetLimit)
DECLARE(cuCtxPushCurrent_v2, tcuCtxPushCurrent_v2)
DECLARE(cuCtxPopCurrent_v2, tcuCtxPopCurrent_v2)
DECLARE(cuCtxDestroy_v2, tcuCtxDestroy_v2)
DECLARE(cuCtxGetDevice, tcuCtxGetDevice)
DECLARE(cuMemAlloc_v2, tcuMemAlloc_v2)
DECLARE(cuMemAllocPitch_v2, tcuMemAllocPitch_v2)
DECLARE(cuMemAllocManaged, tcuMemAllocManaged)
DECLARE(cuMemsetD8Async, tcuMemsetD8Async)
DECLARE(cuMemFree_v2, tcuMemFree_v2)
DECLARE(cuMemcpy, tcuMemcpy)
DECLARE(cuMemcpyAsync, tcuMemcpyAsync)
DECLARE(cuMemcpy2D_v2, tcuMemcpy2D_v2)
DECLARE(cuMemcpy2DAsync_v2, tcuMemcpy2DAsync_v2)
DECLARE(cuMemcpyHtoD_v2, tcuMemcpyHtoD_v2)
DECLARE(cuMemcpyHtoDAsync_v2, tcuMemcpyHtoDAsync_v2)
DECLARE(cuMemcpyDtoH_v2, tcuMemcpyDtoH_v2)
DECLARE(cuMemcpyDtoHAsync_v2, tcuMemcpyDtoHAsync_v2)
DECLARE(cuMemcpyDtoD_v2, tcuMemcpyDtoD_v2)
DECLARE(cuMemcpyDtoDAsync_v2, tcuMemcpyDtoDAsync_v2)
DECLARE(cuGetErrorName, tcuGetErrorName)
DECLARE(cuGetErrorString, tcuGetErrorString)
DECLARE(cuDevicePrimaryCtxRetain, tcuDevicePrimaryCtxRetain)
DECLARE(cuDevicePrimaryCtxRelease, tcuDevicePrimaryCtxRelease)
DECLARE(cuDevicePrimaryCtxSetFlags, tcuDevicePrimaryCtxSetFlags)
DECLARE(cuDevicePrimaryCtxGetState, tcuDevicePrimaryCtxGetState)
DECLARE(cuDevicePrimaryCtxReset, tcuDevicePrimaryCtxReset)
DECLARE(cuStreamCreate, tcuStreamCreate)
DECLARE(cuStreamQuery, tcuStreamQuery)
DECLARE(cuStreamSynchronize, tcuStreamSynchronize)
DECLARE(cuStreamDestroy_v2, tcuStreamDestroy_v2)
DECLARE(cuStreamAddCallback, tcuStreamAddCallback)
DECLARE(cuEventCreate, tcuEventCreate)
DECLARE(cuEventDestroy_v2, tcuEventDestroy_v2)
DECLARE(cuEventSynchronize, tcuEventSynchronize)
DECLARE(cuEventQuery, tcuEventQuery)
DECLARE(cuEventRecord, tcuEventRecord)
DECLARE(cuLaunchKernel, tcuLaunchKernel)
DECLARE(cuLinkCreate, tcuLinkCreate)
DECLARE(cuLinkAddData, tcuLinkAddData)
DECLARE(cuLinkComplete, tcuLinkComplete)
DECLARE(cuLinkDestroy, tcuLinkDestroy)
DECLARE(cuModuleLoadData, tcuModuleLoadData)
DECLARE(cuModuleUnload, tcuModuleUnload)
DECLARE(cuModuleGetFunction, tcuModuleGetFunction)
DECLARE(cuModuleGetGlobal, tcuModuleGetGlobal)
DECLARE(cuTexObjectCreate, tcuTexObjectCreate)
DECLARE(cuTexObjectDestroy, tcuTexObjectDestroy)
DECLARE(cuGLGetDevices_v2, tcuGLGetDevices_v2)
DECLARE(cuGraphicsGLRegisterImage, tcuGraphicsGLRegisterImage)
DECLARE(cuGraphicsUnregisterResource, tcuGraphicsUnregisterResource)
DECLARE(cuGraphicsMapResources, tcuGraphicsMapResources)
DECLARE(cuGraphicsUnmapResources, tcuGraphicsUnmapResources)
DECLARE(cuGraphicsSubResourceGetMappedArray, tcuGraphicsSubResourceGetMappedArray)
DECLARE(cuGraphicsResourceGetMappedPointer_v2, tcuGraphicsResourceGetMappedPointer)
DECLARE(cuImportExternalMemory, tcuImportExternalMemory)
DECLARE(cuDestroyExternalMemory, tcuDestroyExternalMemory)
DECLARE(cuExternalMemoryGetMappedBuffer, tcuExternalMemoryGetMappedBuffer)
DECLARE(cuExternalMemoryGetMappedMipmappedArray, tcuExternalMemoryGetMappedMipmappedArray)
DECLARE(cuMipmappedArrayGetLevel, tcuMipmappedArrayGetLevel)
DECLARE(cuMipmappedArrayDestroy, tcuMipmappedArrayDestroy)
DECLARE(cuImportExternalSemaphore, tcuImportExternalSemaphore)
DECLARE(cuDestroyExternalSemaphore, tcuDestroyExternalSemaphore)
DECLARE(cuSignalExternalSemaphoresAsync, tcuSignalExternalSemaphoresAsync)
DECLARE(cuWaitExternalSemaphoresAsync, tcuWaitExternalSemaphoresAsync)
DECLARE(cuArray3DCreate_v2, tcuArray3DCreate)
DECLARE(cuArrayDestroy, tcuArrayDestroy)
DECLARE(cuEGLStreamProducerConnect, tcuEGLStreamProducerConnect)
DECLARE(cuEGLStreamProducerDisconnect, tcuEGLStreamProducerDisconnect)
DECLARE(cuEGLStreamConsumerDisconnect, tcuEGLStreamConsumerDisconnect)
DECLARE(cuEGLStreamProducerPresentFrame, tcuEGLStreamProducerPresentFrame)
DECLARE(cuEGLStreamProducerReturnFrame, tcuEGLStreamProducerReturnFrame)
/* Not in the ffnvcodec loader; real drivers export it. */
typedef CUresult CUDAAPI tcuDriverGetVersion(int *version);
DECLARE(cuDriverGetVersion, tcuDriverGetVersion)
#undef DECLARE

/* Entry: lock, count the call against the failure plan. */
#define ENTER(fn)                              \
    standin_lock();                            \
    do {                                       \
        int inj_ = standin_fault(FN_##fn);     \
        if (inj_) {                            \
            standin_unlock();                  \
            return R(inj_);                    \
        }                                      \
    } while (0)
#define LEAVE(code)          \
    do {                     \
        int rc_ = (code);    \
        standin_unlock();    \
        return R(rc_);       \
    } while (0)
/* Needs cuInit to have succeeded. */
#define NEED_INIT()                                \
    do {                                           \
        if (!g_initialized)                        \
            LEAVE(SE_NOT_INITIALIZED);             \
    } while (0)
/* Needs a live context on top of this thread's stack. */
#define NEED_CTX(fn, ctxvar)                                                      \
    uint64_t ctxvar;                                                              \
    do {                                                                          \
        int e_;                                                                   \
        NEED_INIT();                                                              \
        ctxvar = standin_current_context(&e_);                                    \
        if (!ctxvar) {                                                            \
            standin_misuse("%s without a current context (%s)", #fn,             \
                           standin_error_name(e_, NULL));                         \
            LEAVE(e_);                                                            \
        }                                                                         \
    } while (0)

/* ==== handles ============================================================= */

struct slot {
    /* NULL marks a free slot, so the objects stored here must be non-null. */
    void *obj;
    /* Starts at 1 and goes up on each drop; a handle matches only while its low 24 bits agree with
       this value. */
    uint32_t gen;
};
/* One growable table per handle kind. Slots are addressed by index, so realloc may move the array
   without disturbing handles already given out. */
struct htable {
    struct slot *slots;
    /* n is the number of slots ever used, including freed ones; cap is the allocated size. Indexes
       at or above n are uninitialised memory. */
    uint32_t n, cap;
    /* Stack of dropped slot indexes; the last one dropped is the first one reused. */
    uint32_t *free_slots;
    uint32_t nfree, freecap;
};
/* Static storage starts out zeroed, which is a valid empty table, so no setup call is needed. */
static struct htable g_tables[K_COUNT];

/* Registers obj and returns its handle, or 0 when the table cannot grow. Ownership stays with the
   caller on failure, which is why the callers free the object when they get 0. Call with the lock
   held, since the tables have no locking of their own. */
uint64_t standin_handle_new(enum standin_kind kind, void *obj)
{
    struct htable *t = &g_tables[kind];
    uint32_t i;
    if (t->nfree) {
        /* A reused slot keeps the generation that standin_handle_drop advanced, so it must not be
           reset here, or old handles would match again. */
        i = t->free_slots[--t->nfree];
    } else {
        if (t->n == t->cap) {
            uint32_t cap = t->cap ? t->cap * 2 : 64;
            /* The result goes to a temporary first, so a failed realloc leaves the old array and
               its live handles intact. */
            struct slot *s = realloc(t->slots, cap * sizeof(*s));
            if (!s)
                return 0;
            t->slots = s;
            t->cap = cap;
        }
        i = t->n++;
        /* realloc does not clear memory, so a slot used for the first time needs its generation
           set explicitly. */
        t->slots[i].gen = 1;
    }
    t->slots[i].obj = obj;
    /* Layout: top byte 0xc0 | kind, then 24 bits of generation, then slot index + 1. With kind
       value 2, the first handle is 0xc200000100000001; after a drop and reuse of the same slot it
       is 0xc200000200000001. The top byte keeps a valid handle from being 0. Callers pass handles
       through uintptr_t and pointer types, so those must be 64 bits wide to preserve the kind and
       generation. */
    return ((uint64_t)(0xc0 | kind) << 56) | ((uint64_t)(t->slots[i].gen & 0xffffff) << 32) |
           (uint64_t)(i + 1);
}

/* Returns the object behind a handle, or NULL for a handle that is zero, of another kind, out of
   range or stale. The table is not changed, and the pointer is good only until the object is
   dropped and freed. */
void *standin_handle_get(enum standin_kind kind, uint64_t h)
{
    struct htable *t = &g_tables[kind];
    /* Rejects a handle of another kind before its index is used, for example an event passed where
       a stream is expected. */
    if ((h >> 56) != (uint64_t)(0xc0 | kind))
        return NULL;
    uint32_t i = (uint32_t)(h & 0xffffffffu);
    uint32_t gen = (uint32_t)((h >> 32) & 0xffffff);
    /* The stored index is one-based, so 0 is invalid and t->n itself is the last valid value. */
    if (i == 0 || i > t->n)
        return NULL;
    struct slot *s = &t->slots[i - 1];
    /* A freed slot has no object; a reused one has a newer generation. Both tests are needed to
       tell a live handle from a stale one. */
    if (!s->obj || (s->gen & 0xffffff) != gen)
        return NULL;
    return s->obj;
}

/* Invalidates the handle but does not free the object. Callers fetch the object pointer first and
   free it themselves; an invalid handle is ignored. */
void standin_handle_drop(enum standin_kind kind, uint64_t h)
{
    struct htable *t = &g_tables[kind];
    if (!standin_handle_get(kind, h))
        return;
    uint32_t i = (uint32_t)(h & 0xffffffffu) - 1;
    t->slots[i].obj = NULL;
    /* Advancing at drop time makes copies of the old handle fail once the slot is used again. */
    t->slots[i].gen++;
    if (t->nfree == t->freecap) {
        uint32_t cap = t->freecap ? t->freecap * 2 : 64;
        uint32_t *f = realloc(t->free_slots, cap * sizeof(*f));
        if (!f)
            return; /* the slot is simply not reused */
        t->free_slots = f;
        t->freecap = cap;
    }
    t->free_slots[t->nfree++] = i;
}

/* ==== device memory registry ============================================= */

struct block {
    /* Start address as returned by posix_memalign; the sort key of the registry. */
    uintptr_t base;
    /* Requested byte count, not rounded up. Range checks therefore catch an access just past the
       request even where the heap block has slack. */
    size_t size;
    enum standin_mem_kind kind;
    /* Handle of the context that was current when the cuMemAlloc family made the block. */
    uint64_t owner;
};
/* Sorted by base in ascending order, which block_find relies on for its binary search. Live heap
   blocks do not overlap, so the last base at or below an address is the one candidate that can
   contain it. */
static struct block *g_blocks;
static size_t g_nblocks, g_capblocks;

/* Index of the last block whose base <= p, or -1. */
static long block_find(uintptr_t p)
{
    /* ans holds the best match so far. With bases 0x1000, 0x3000, 0x5000 and p = 0x3800, mid 1
       matches and sets ans = 1, mid 2 is too high, and 1 is returned. An empty registry gives hi =
       -1, so the loop is skipped and -1 comes back. */
    long lo = 0, hi = (long)g_nblocks - 1, ans = -1;
    while (lo <= hi) {
        long mid = (lo + hi) / 2;
        if (g_blocks[mid].base <= p) {
            ans = mid;
            lo = mid + 1;
        } else
            hi = mid - 1;
    }
    return ans;
}

/* Allocates a block, fills it and enters it in the registry; NULL means out of memory. The memory
   limit is not applied here but in mem_alloc. A size of 0 is accepted and still yields a unique
   address. */
void *standin_mem_alloc(size_t size, enum standin_mem_kind kind, uint64_t owner)
{
    /* The registry grows before the block is allocated, so a failure at either step leaves nothing
       to undo. */
    if (g_nblocks == g_capblocks) {
        size_t cap = g_capblocks ? g_capblocks * 2 : 256;
        struct block *b = realloc(g_blocks, cap * sizeof(*b));
        if (!b)
            return NULL;
        g_blocks = b;
        g_capblocks = cap;
    }
    void *p = NULL;
    /* The 512-byte alignment matches the pitch rounding in cuMemAllocPitch_v2 and also meets the
       32-byte address rule of cuTexObjectCreate. */
    if (posix_memalign(&p, 512, size ? size : 1))
        return NULL;
    /* New memory gets the configured fill byte, so its contents do not depend on what the heap
       held before. */
    memset(p, standin_cfg.fill, size);
    uintptr_t u = (uintptr_t)p;
    /* One past the last smaller base is the insertion point. When block_find returns -1, this
       gives 0 and the block goes to the front. */
    long at = block_find(u) + 1;
    /* Shifts the higher blocks up by one to keep the order; the ranges overlap, hence memmove. */
    memmove(&g_blocks[at + 1], &g_blocks[at], (g_nblocks - at) * sizeof(*g_blocks));
    g_blocks[at] = (struct block){ u, size, kind, owner };
    g_nblocks++;
    /* Mapped blocks live in the registry for range checks but stay out of the allocation counters,
       and so do not count towards the memory limit in mem_alloc. standin_mem_free must make the
       same distinction to keep the counters balanced. */
    if (kind != MEM_MAPPED) {
        standin_live.mem_allocs++;
        standin_live.mem_bytes += (long long)size;
        if (standin_live.mem_bytes > standin_live.mem_peak_bytes)
            standin_live.mem_peak_bytes = standin_live.mem_bytes;
    }
    return p;
}

/* Releases a block by its exact start address. Returns 0, or -1 with nothing changed if the
   address or the kind does not fit. */
int standin_mem_free(void *ptr, enum standin_mem_kind kind)
{
    uintptr_t u = (uintptr_t)ptr;
    long i = block_find(u);
    /* An address inside a block is refused: with a block at 0x1000, freeing 0x1010 finds that
       block but its base differs. */
    if (i < 0 || g_blocks[i].base != u)
        return -1;
    /* Kinds are compared only as mapped or not mapped. That is how cuMemFree_v2, which passes
       MEM_DEVICE, also releases managed memory, while a mapped block needs MEM_MAPPED. */
    if (kind == MEM_MAPPED ? g_blocks[i].kind != MEM_MAPPED : g_blocks[i].kind == MEM_MAPPED)
        return -1;
    if (g_blocks[i].kind != MEM_MAPPED) {
        standin_live.mem_allocs--;
        standin_live.mem_bytes -= (long long)g_blocks[i].size;
    }
    /* Closes the gap so that the array stays dense and sorted. */
    memmove(&g_blocks[i], &g_blocks[i + 1], (g_nblocks - i - 1) * sizeof(*g_blocks));
    g_nblocks--;
    free(ptr);
    return 0;
}

/* Tells whether len bytes from ptr lie within a single registered block. A range that runs from
   one block into a neighbour fails even if both are live. */
int standin_mem_range_ok(uintptr_t ptr, size_t len)
{
    long i = block_find(ptr);
    if (i < 0)
        return 0;
    const struct block *b = &g_blocks[i];
    /* Comparing the offset with size - len avoids the overflow that ptr + len could have, and the
       len <= size test before it keeps the subtraction from wrapping. For size 1024 and offset
       1000, len 24 passes (1000 <= 1000) and len 25 fails (1000 > 999). */
    return ptr >= b->base && len <= b->size && ptr - b->base <= b->size - len;
}

/* Tells whether a single address falls inside a registered block. Copies that accept either kind
   of pointer use it to decide whether a range check applies. */
int standin_mem_is_device(uintptr_t ptr)
{
    long i = block_find(ptr);
    /* The end address is excluded. A zero-size block counts as one byte, so its own start address
       is still recognised. */
    return i >= 0 && ptr - g_blocks[i].base < (g_blocks[i].size ? g_blocks[i].size : 1);
}

/* ==== devices, init ======================================================= */

static int g_initialized;

int standin_initialized(void) { return g_initialized; }

/* Besides validating the ordinal, this bounds the index into the g_primary arrays, so the
   configured device count must not exceed MAX_DEVICES. */
static int device_ok(CUdevice dev)
{
    return dev >= 0 && dev < standin_cfg.devices;
}

/* Sets the flag that NEED_INIT tests. A failed call does not clear it, and repeating a successful
   call is harmless. */
CUresult cuInit(unsigned int Flags)
{
    /* The failure plan is consulted before any argument check, so an injected error takes
       precedence over an invalid argument. Once ENTER has passed, the lock is held and each way
       out has to release it, which LEAVE does. */
    ENTER(cuInit);
    if (Flags != 0)
        LEAVE(SE_INVALID_VALUE);
    /* With no devices configured, the flag stays clear, so later calls that need initialisation
       fail with SE_NOT_INITIALIZED. */
    if (standin_cfg.devices == 0) {
        standin_verbose("cuInit: no device (CUDA_STANDIN_DEVICES=0)");
        LEAVE(SE_NO_DEVICE);
    }
    g_initialized = 1;
    LEAVE(SE_SUCCESS);
}

/* Works before cuInit, since there is no NEED_INIT. The value uses CUDA's encoding of major * 1000
   + minor * 10, so 12000 reads as 12.0. */
CUresult cuDriverGetVersion(int *version)
{
    ENTER(cuDriverGetVersion);
    if (!version)
        LEAVE(SE_INVALID_VALUE);
    *version = 12000;
    LEAVE(SE_SUCCESS);
}

CUresult cuDeviceGetCount(int *count)
{
    ENTER(cuDeviceGetCount);
    NEED_INIT();
    if (!count)
        LEAVE(SE_INVALID_VALUE);
    *count = standin_cfg.devices;
    LEAVE(SE_SUCCESS);
}

/* The device handle is the ordinal itself, so the other functions can check a CUdevice with the
   same device_ok. */
CUresult cuDeviceGet(CUdevice *device, int ordinal)
{
    ENTER(cuDeviceGet);
    NEED_INIT();
    if (!device)
        LEAVE(SE_INVALID_VALUE);
    if (!device_ok(ordinal))
        LEAVE(SE_INVALID_DEVICE);
    *device = ordinal;
    LEAVE(SE_SUCCESS);
}

/* Writes the value for one attribute number and returns 0, or returns -1 and leaves *v alone for a
   number outside 1 to 140. Several values describe limits that other functions here enforce, so
   change both together. */
static int attribute_value(int attrib, CUdevice dev, int *v)
{
    switch (attrib) {
    /* cuLaunchKernel refuses blocks with more threads than this. */
    case 1: *v = 1024; break;          /* max threads per block */
    case 2: *v = 1024; break;
    case 3: *v = 1024; break;
    /* The same bound that cuLaunchKernel applies to blockDimZ. */
    case 4: *v = 64; break;
    case 5: *v = 2147483647; break;
    /* This value and the next are the bounds cuLaunchKernel applies to gridDimY and gridDimZ. */
    case 6: *v = 65535; break;
    case 7: *v = 65535; break;
    case 8: *v = 49152; break;         /* shared memory per block */
    case 9: *v = 65536; break;
    case 10: *v = 32; break;           /* warp size */
    case 11: *v = 2147483647; break;   /* max pitch */
    case 12: *v = 65536; break;
    case 13: *v = 1695000; break;      /* clock rate (kHz) */
    case 14: *v = 512; break;          /* texture alignment */
    case 15: *v = 1; break;
    case 16: *v = 28; break;           /* multiprocessors */
    case 19: *v = 1; break;
    case 21: *v = 131072; break;
    case 22: *v = 131072; break;
    case 23: *v = 65536; break;
    case 31: *v = 1; break;
    /* Depends on the ordinal, so that each device reports a different bus id: device 0 gives 1,
       device 1 gives 2. */
    case 33: *v = 1 + dev; break;      /* PCI bus id */
    case 36: *v = 7001000; break;
    case 37: *v = 192; break;
    case 38: *v = 2359296; break;
    case 39: *v = 1536; break;
    case 40: *v = 2; break;
    case 41: *v = 1; break;            /* unified addressing */
    /* cuTexObjectCreate demands this multiple for the pitch. */
    case 51: *v = 32; break;           /* texture pitch alignment */
    /* This and the next value must agree with the 8 and 6 returned by cuDeviceComputeCapability. */
    case 75: *v = 8; break;            /* compute capability */
    case 76: *v = 6; break;
    case 83: *v = 1; break;            /* managed memory */
    default:
        /* A number in range but not listed above succeeds with 0, so a caller probing for an
           optional feature sees it as absent. */
        if (attrib <= 0 || attrib > 140)
            return -1;
        *v = 0;
    }
    return 0;
}

CUresult cuDeviceGetAttribute(int *pi, CUdevice_attribute attrib, CUdevice dev)
{
    ENTER(cuDeviceGetAttribute);
    NEED_INIT();
    if (!device_ok(dev))
        LEAVE(SE_INVALID_DEVICE);
    /* The null test comes first, so attribute_value is not reached with a null output pointer. */
    if (!pi || attribute_value((int)attrib, dev, pi))
        LEAVE(SE_INVALID_VALUE);
    LEAVE(SE_SUCCESS);
}

CUresult cuDeviceGetName(char *name, int len, CUdevice dev)
{
    ENTER(cuDeviceGetName);
    NEED_INIT();
    if (!device_ok(dev))
        LEAVE(SE_INVALID_DEVICE);
    if (!name || len <= 0)
        LEAVE(SE_INVALID_VALUE);
    /* A short buffer gets a truncated, still terminated name, and the call succeeds all the same. */
    snprintf(name, (size_t)len, "CUDA stand-in device %d (host memory)", dev);
    LEAVE(SE_SUCCESS);
}

CUresult cuDeviceGetUuid(CUuuid *uuid, CUdevice dev)
{
    ENTER(cuDeviceGetUuid);
    NEED_INIT();
    if (!device_ok(dev))
        LEAVE(SE_INVALID_DEVICE);
    if (!uuid)
        LEAVE(SE_INVALID_VALUE);
    /* The literal has 15 characters plus its terminator, exactly the 16 bytes of a UUID. */
    memcpy(uuid->bytes, "cuda-standin-00", 16);
    /* Bytes 13 and 14 are the two zeros of the literal, replaced by the decimal ordinal: device 12
       gives '1' and '2'. This keeps the UUIDs of different devices distinct for ordinals up to 99. */
    uuid->bytes[13] = (char)('0' + dev / 10);
    uuid->bytes[14] = (char)('0' + dev % 10);
    /* Overwrites the string terminator, so the bytes must not be treated as a C string. */
    uuid->bytes[15] = 0x42;
    LEAVE(SE_SUCCESS);
}

/* The pair must stay equal to attributes 75 and 76 in attribute_value. */
CUresult cuDeviceComputeCapability(int *major, int *minor, CUdevice dev)
{
    ENTER(cuDeviceComputeCapability);
    NEED_INIT();
    if (!device_ok(dev))
        LEAVE(SE_INVALID_DEVICE);
    if (!major || !minor)
        LEAVE(SE_INVALID_VALUE);
    *major = 8;
    *minor = 6;
    LEAVE(SE_SUCCESS);
}

/* ==== contexts ============================================================ */

struct context {
    CUdevice device;
    unsigned flags;
    /* Set by cuCtxDestroy_v2 for created contexts. The end of a primary context is expressed by
       its retain count reaching 0 instead. */
    int destroyed;
    /* Marks a context owned by cuDevicePrimaryCtxRetain; cuCtxDestroy_v2 refuses it. */
    int primary;
};

#define MAX_DEVICES 64
/* Handle of each device's primary context, 0 until the first retain. It is kept after the last
   release, so a later retain returns the same handle. */
static uint64_t g_primary[MAX_DEVICES];
/* Number of retains not yet released. The primary context counts as usable only while this is
   above 0. */
static int g_primary_retains[MAX_DEVICES];
/* Kept apart from the context object, so flags can be set before the primary context exists. */
static unsigned g_primary_flags[MAX_DEVICES];

#define STACK_MAX 128
/* Each thread has its own context stack, so a context pushed on one thread is not current on
   another. Entries are handles, not pointers, which lets a destroyed context be noticed when it is
   next used. */
static __thread uint64_t t_stack[STACK_MAX];
static __thread int t_depth;

static struct context *context_get(uint64_t h)
{
    return standin_handle_get(K_CONTEXT, h);
}

/* Returns the handle on top of this thread's stack, or 0 with the reason in *err; on success *err
   is not written. An entry that has become unusable is reported but left on the stack, so the
   caller still has to pop it. */
uint64_t standin_current_context(int *err)
{
    if (t_depth == 0) {
        *err = SE_INVALID_CONTEXT;
        return 0;
    }
    uint64_t h = t_stack[t_depth - 1];
    struct context *c = context_get(h);
    if (!c) {
        *err = SE_INVALID_CONTEXT;
        return 0;
    }
    /* A primary context with no retains left is treated like a destroyed one, although its object
       and handle still exist. */
    if (c->destroyed || (c->primary && g_primary_retains[c->device] == 0)) {
        *err = SE_CONTEXT_IS_DESTROYED;
        return 0;
    }
    return h;
}

/* Creates a context and makes it current on the calling thread. It counts as both a live context
   and a push, so a balanced caller has to undo both. */
CUresult cuCtxCreate_v2(CUcontext *pctx, unsigned int flags, CUdevice dev)
{
    ENTER(cuCtxCreate_v2);
    NEED_INIT();
    if (!pctx)
        LEAVE(SE_INVALID_VALUE);
    if (!device_ok(dev))
        LEAVE(SE_INVALID_DEVICE);
    /* Checked before anything is allocated, so that the push further down cannot fail after the
       context exists. */
    if (t_depth == STACK_MAX) {
        standin_misuse("cuCtxCreate: context stack of this thread is full (%d)", STACK_MAX);
        LEAVE(SE_OUT_OF_MEMORY);
    }
    struct context *c = calloc(1, sizeof(*c));
    if (!c)
        LEAVE(SE_OUT_OF_MEMORY);
    c->device = dev;
    c->flags = flags;
    uint64_t h = standin_handle_new(K_CONTEXT, c);
    if (!h) {
        free(c);
        LEAVE(SE_OUT_OF_MEMORY);
    }
    t_stack[t_depth++] = h;
    standin_live.contexts++;
    standin_live.pushes++;
    *pctx = (CUcontext)(uintptr_t)h;
    LEAVE(SE_SUCCESS);
}

/* Destroys a context made by cuCtxCreate_v2. Memory, streams and other objects made under it are
   not released here; they stay counted as live until their own destroy calls. */
CUresult cuCtxDestroy_v2(CUcontext ctx)
{
    ENTER(cuCtxDestroy_v2);
    NEED_INIT();
    uint64_t h = (uint64_t)(uintptr_t)ctx;
    struct context *c = context_get(h);
    /* Handles of destroyed contexts still resolve because the object is kept, which is what lets
       the message tell a double destroy from an unknown handle. */
    if (!c || c->destroyed || c->primary) {
        standin_misuse("cuCtxDestroy of %s context %#llx",
                       !c ? "an unknown" : c->destroyed ? "a destroyed" : "a primary",
                       (unsigned long long)h);
        LEAVE(SE_INVALID_CONTEXT);
    }
    /* The context object stays allocated (marked destroyed), so that stale
     * handles are recognised. */
    c->destroyed = 1;
    standin_live.contexts--;
    /* Pops the context only if it is on top of the calling thread's stack, and only once. Copies
       deeper down or on other threads remain, and using one as the current context yields
       SE_CONTEXT_IS_DESTROYED. */
    if (t_depth > 0 && t_stack[t_depth - 1] == h) {
        t_depth--;
        standin_live.pushes--;
    }
    LEAVE(SE_SUCCESS);
}

CUresult cuCtxPushCurrent_v2(CUcontext ctx)
{
    ENTER(cuCtxPushCurrent_v2);
    NEED_INIT();
    uint64_t h = (uint64_t)(uintptr_t)ctx;
    struct context *c = context_get(h);
    /* The same liveness rule as in standin_current_context: a primary context needs at least one
       retain before it can be pushed. */
    if (!c || c->destroyed || (c->primary && g_primary_retains[c->device] == 0)) {
        standin_misuse("cuCtxPushCurrent of %s context %#llx",
                       !c ? "an unknown" : "a destroyed", (unsigned long long)h);
        LEAVE(SE_INVALID_CONTEXT);
    }
    if (t_depth == STACK_MAX) {
        standin_misuse("cuCtxPushCurrent: context stack of this thread is full (%d)", STACK_MAX);
        LEAVE(SE_OUT_OF_MEMORY);
    }
    /* The same context may be pushed repeatedly; each push takes its own stack entry and needs its
       own pop. */
    t_stack[t_depth++] = h;
    standin_live.pushes++;
    LEAVE(SE_SUCCESS);
}

/* Removes the top entry without checking that its context is still live, so a thread can clear a
   destroyed context from its stack. pctx may be null when the caller does not want the handle. */
CUresult cuCtxPopCurrent_v2(CUcontext *pctx)
{
    ENTER(cuCtxPopCurrent_v2);
    NEED_INIT();
    if (t_depth == 0) {
        standin_misuse("cuCtxPopCurrent with an empty context stack");
        LEAVE(SE_INVALID_CONTEXT);
    }
    uint64_t h = t_stack[--t_depth];
    standin_live.pushes--;
    if (pctx)
        *pctx = (CUcontext)(uintptr_t)h;
    LEAVE(SE_SUCCESS);
}

CUresult cuCtxGetDevice(CUdevice *device)
{
    ENTER(cuCtxGetDevice);
    /* NEED_CTX declares the named variable in the function's scope and returns early on failure,
       so it must stand as a statement of its own after ENTER. Its first argument is used only in
       the message text. */
    NEED_CTX(cuCtxGetDevice, h);
    if (!device)
        LEAVE(SE_INVALID_VALUE);
    *device = context_get(h)->device;
    LEAVE(SE_SUCCESS);
}

/* Accepts limit numbers 0 to 6 and ignores the value, so nothing is changed or enforced by a
   successful call. */
CUresult cuCtxSetLimit(CUlimit limit, size_t value)
{
    ENTER(cuCtxSetLimit);
    NEED_CTX(cuCtxSetLimit, h);
    (void)h;
    (void)value;
    if ((int)limit < 0 || (int)limit > 6)
        LEAVE(SE_INVALID_VALUE);
    LEAVE(SE_SUCCESS);
}

/* Creates the device's primary context on first use and adds one to its retain count. Unlike
   cuCtxCreate_v2 it does not touch the stack, so the caller still has to push the context. */
CUresult cuDevicePrimaryCtxRetain(CUcontext *pctx, CUdevice dev)
{
    ENTER(cuDevicePrimaryCtxRetain);
    NEED_INIT();
    if (!pctx)
        LEAVE(SE_INVALID_VALUE);
    if (!device_ok(dev))
        LEAVE(SE_INVALID_DEVICE);
    if (!g_primary[dev]) {
        struct context *c = calloc(1, sizeof(*c));
        if (!c)
            LEAVE(SE_OUT_OF_MEMORY);
        c->device = dev;
        c->primary = 1;
        /* A failed registration stores 0 here, which leaves the device in the "not yet created"
           state, so the next retain tries again. */
        g_primary[dev] = standin_handle_new(K_CONTEXT, c);
        if (!g_primary[dev]) {
            free(c);
            LEAVE(SE_OUT_OF_MEMORY);
        }
    }
    /* Counted only after the context is known to exist, so a failed retain needs no matching
       release. */
    g_primary_retains[dev]++;
    standin_live.primary_retains++;
    *pctx = (CUcontext)(uintptr_t)g_primary[dev];
    LEAVE(SE_SUCCESS);
}

/* Drops one retain. At 0 the context object is kept but counts as destroyed: threads that still
   have it on their stack get SE_CONTEXT_IS_DESTROYED until someone retains it again. */
CUresult cuDevicePrimaryCtxRelease(CUdevice dev)
{
    ENTER(cuDevicePrimaryCtxRelease);
    NEED_INIT();
    if (!device_ok(dev))
        LEAVE(SE_INVALID_DEVICE);
    /* Refusing at 0 keeps the count from going negative, which would read as active in the places
       that compare it with 0. */
    if (g_primary_retains[dev] == 0) {
        standin_misuse("cuDevicePrimaryCtxRelease of device %d, which is not retained", dev);
        LEAVE(SE_INVALID_CONTEXT);
    }
    g_primary_retains[dev]--;
    standin_live.primary_retains--;
    LEAVE(SE_SUCCESS);
}

/* Records the flags for cuDevicePrimaryCtxGetState; neither a retain nor a current context is
   required. */
CUresult cuDevicePrimaryCtxSetFlags(CUdevice dev, unsigned int flags)
{
    ENTER(cuDevicePrimaryCtxSetFlags);
    NEED_INIT();
    if (!device_ok(dev))
        LEAVE(SE_INVALID_DEVICE);
    g_primary_flags[dev] = flags;
    LEAVE(SE_SUCCESS);
}

/* Reports active as 1 while at least one retain is outstanding, otherwise 0. */
CUresult cuDevicePrimaryCtxGetState(CUdevice dev, unsigned int *flags, int *active)
{
    ENTER(cuDevicePrimaryCtxGetState);
    NEED_INIT();
    if (!device_ok(dev))
        LEAVE(SE_INVALID_DEVICE);
    if (!flags || !active)
        LEAVE(SE_INVALID_VALUE);
    *flags = g_primary_flags[dev];
    *active = g_primary_retains[dev] > 0;
    LEAVE(SE_SUCCESS);
}

/* Clears the stored flags. The retain count, the context handle and the allocations are left as
   they were. */
CUresult cuDevicePrimaryCtxReset(CUdevice dev)
{
    ENTER(cuDevicePrimaryCtxReset);
    NEED_INIT();
    if (!device_ok(dev))
        LEAVE(SE_INVALID_DEVICE);
    g_primary_flags[dev] = 0;
    LEAVE(SE_SUCCESS);
}

/* ==== memory ============================================================== */

static int mem_alloc(CUdeviceptr *dptr, size_t size, enum standin_mem_kind kind, uint64_t ctx)
{
    /* Sizes of 0 are refused here, although standin_mem_alloc itself would accept them. */
    if (!dptr || size == 0)
        return SE_INVALID_VALUE;
    /* Reaching the limit exactly is allowed: with a limit of 1000 and 900 bytes live, 100 more
       succeed and 101 fail. Managed and device memory share this one budget. */
    if ((unsigned long long)standin_live.mem_bytes + size > standin_cfg.memory_limit) {
        standin_verbose("device memory exhausted: %lld + %zu > %llu bytes (CUDA_STANDIN_MEMORY)",
                        standin_live.mem_bytes, size, standin_cfg.memory_limit);
        return SE_OUT_OF_MEMORY;
    }
    void *p = standin_mem_alloc(size, kind, ctx);
    if (!p)
        return SE_OUT_OF_MEMORY;
    *dptr = (CUdeviceptr)(uintptr_t)p;
    return SE_SUCCESS;
}

CUresult cuMemAlloc_v2(CUdeviceptr *dptr, size_t bytesize)
{
    ENTER(cuMemAlloc_v2);
    NEED_CTX(cuMemAlloc, ctx);
    /* LEAVE evaluates its argument before it unlocks, so mem_alloc runs with the lock held. The
       many calls below that pass work to LEAVE depend on this. */
    LEAVE(mem_alloc(dptr, bytesize, MEM_DEVICE, ctx));
}

CUresult cuMemAllocPitch_v2(CUdeviceptr *dptr, size_t *pPitch, size_t WidthInBytes, size_t Height,
                            unsigned int ElementSizeBytes)
{
    ENTER(cuMemAllocPitch_v2);
    NEED_CTX(cuMemAllocPitch, ctx);
    if (!pPitch || !WidthInBytes || !Height ||
        (ElementSizeBytes != 4 && ElementSizeBytes != 8 && ElementSizeBytes != 16))
        LEAVE(SE_INVALID_VALUE);
    /* Rounds up to the next multiple of 512: 1920 becomes 2048, and 2048 stays 2048. The result
       also satisfies the 32-byte pitch rule of cuTexObjectCreate. */
    size_t pitch = (WidthInBytes + 511) & ~(size_t)511;
    int rc = mem_alloc(dptr, pitch * Height, MEM_DEVICE, ctx);
    /* The pitch is reported only on success, so a failed call leaves the caller's variable
       unchanged. */
    if (rc == SE_SUCCESS)
        *pPitch = pitch;
    LEAVE(rc);
}

/* Managed memory is an ordinary registered block with its own kind, counted and limited like
   device memory. */
CUresult cuMemAllocManaged(CUdeviceptr *dptr, size_t bytesize, unsigned int flags)
{
    ENTER(cuMemAllocManaged);
    NEED_CTX(cuMemAllocManaged, ctx);
    if (flags != 1 && flags != 2) /* CU_MEM_ATTACH_GLOBAL / HOST */
        LEAVE(SE_INVALID_VALUE);
    LEAVE(mem_alloc(dptr, bytesize, MEM_MANAGED, ctx));
}

/* Frees device or managed memory by its start address. Some context must be current, but it need
   not be the one that made the allocation. */
CUresult cuMemFree_v2(CUdeviceptr dptr)
{
    ENTER(cuMemFree_v2);
    NEED_CTX(cuMemFree, ctx);
    (void)ctx;
    /* Freeing address 0 succeeds as a no-op, once the context check has passed. */
    if (!dptr)
        LEAVE(SE_SUCCESS);
    if (standin_mem_free((void *)(uintptr_t)dptr, MEM_DEVICE)) {
        standin_misuse("cuMemFree of %#llx, which is not the start of a live allocation",
                       (unsigned long long)dptr);
        LEAVE(SE_INVALID_VALUE);
    }
    LEAVE(SE_SUCCESS);
}

/* Fills the memory before returning; the stream argument is neither used nor checked. */
CUresult cuMemsetD8Async(CUdeviceptr dstDevice, unsigned char uc, size_t N, CUstream hStream)
{
    ENTER(cuMemsetD8Async);
    NEED_CTX(cuMemsetD8Async, ctx);
    (void)ctx;
    (void)hStream;
    /* A length of 0 skips both the range check and the fill, so it succeeds with any address. */
    if (N && !standin_mem_range_ok((uintptr_t)dstDevice, N)) {
        standin_misuse("cuMemsetD8Async: [%#llx, +%zu) is not inside one allocation",
                       (unsigned long long)dstDevice, N);
        LEAVE(SE_INVALID_VALUE);
    }
    if (N)
        memset((void *)(uintptr_t)dstDevice, uc, N);
    LEAVE(SE_SUCCESS);
}

/* A linear copy; a pointer inside a registered block is device memory and
 * must hold the whole range. need_dev: 1 = must be device, 0 = either,
 * -1 = host (not checked). */
static int copy_linear(const char *fn, uintptr_t dst, int dst_dev, uintptr_t src, int src_dev, size_t n)
{
    /* An empty copy succeeds before the pointers are looked at, so null is acceptable together
       with a length of 0. */
    if (!n)
        return SE_SUCCESS;
    if (!dst || !src)
        return SE_INVALID_VALUE;
    /* With 0 (either), an address outside the registry is taken as host memory and goes unchecked,
       while one that starts inside a block must fit in it completely. With 1, an unregistered
       address fails the range check. */
    if ((dst_dev == 1 || (dst_dev == 0 && standin_mem_is_device(dst))) && !standin_mem_range_ok(dst, n)) {
        standin_misuse("%s: destination [%#lx, +%zu) is not inside one allocation", fn,
                       (unsigned long)dst, n);
        return SE_INVALID_VALUE;
    }
    /* Both sides are checked before the first byte moves, so a refused copy changes nothing. */
    if ((src_dev == 1 || (src_dev == 0 && standin_mem_is_device(src))) && !standin_mem_range_ok(src, n)) {
        standin_misuse("%s: source [%#lx, +%zu) is not inside one allocation", fn,
                       (unsigned long)src, n);
        return SE_INVALID_VALUE;
    }
    /* memmove gives overlapping source and destination a defined result, which can arise when both
       lie in one allocation. */
    memmove((void *)dst, (const void *)src, n);
    return SE_SUCCESS;
}

CUresult cuMemcpy(CUdeviceptr dst, CUdeviceptr src, size_t bytesize)
{
    ENTER(cuMemcpy);
    NEED_CTX(cuMemcpy, ctx);
    (void)ctx;
    /* Both directions are passed as 0 because cuMemcpy takes plain addresses and the registry has
       to tell device from host. */
    LEAVE(copy_linear("cuMemcpy", (uintptr_t)dst, 0, (uintptr_t)src, 0, bytesize));
}

/* Same as cuMemcpy: the copy is finished on return, and the stream is not consulted. */
CUresult cuMemcpyAsync(CUdeviceptr dst, CUdeviceptr src, size_t bytesize, CUstream hStream)
{
    ENTER(cuMemcpyAsync);
    NEED_CTX(cuMemcpyAsync, ctx);
    (void)ctx;
    (void)hStream;
    LEAVE(copy_linear("cuMemcpyAsync", (uintptr_t)dst, 0, (uintptr_t)src, 0, bytesize));
}

CUresult cuMemcpyHtoD_v2(CUdeviceptr dstDevice, const void *srcHost, size_t ByteCount)
{
    ENTER(cuMemcpyHtoD_v2);
    NEED_CTX(cuMemcpyHtoD, ctx);
    (void)ctx;
    /* The destination must be registered device memory; the host source is only tested for null. */
    LEAVE(copy_linear("cuMemcpyHtoD", (uintptr_t)dstDevice, 1, (uintptr_t)srcHost, -1, ByteCount));
}

CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr dstDevice, const void *srcHost, size_t ByteCount, CUstream hStream)
{
    ENTER(cuMemcpyHtoDAsync_v2);
    NEED_CTX(cuMemcpyHtoDAsync, ctx);
    (void)ctx;
    (void)hStream;
    LEAVE(copy_linear("cuMemcpyHtoDAsync", (uintptr_t)dstDevice, 1, (uintptr_t)srcHost, -1, ByteCount));
}

CUresult cuMemcpyDtoH_v2(void *dstHost, CUdeviceptr srcDevice, size_t ByteCount)
{
    ENTER(cuMemcpyDtoH_v2);
    NEED_CTX(cuMemcpyDtoH, ctx);
    (void)ctx;
    /* The mirror image of the upload: here the source is range checked and the host destination is
       only tested for null. */
    LEAVE(copy_linear("cuMemcpyDtoH", (uintptr_t)dstHost, -1, (uintptr_t)srcDevice, 1, ByteCount));
}

CUresult cuMemcpyDtoHAsync_v2(void *dstHost, CUdeviceptr srcDevice, size_t ByteCount, CUstream hStream)
{
    ENTER(cuMemcpyDtoHAsync_v2);
    NEED_CTX(cuMemcpyDtoHAsync, ctx);
    (void)ctx;
    (void)hStream;
    LEAVE(copy_linear("cuMemcpyDtoHAsync", (uintptr_t)dstHost, -1, (uintptr_t)srcDevice, 1, ByteCount));
}

CUresult cuMemcpyDtoD_v2(CUdeviceptr dstDevice, CUdeviceptr srcDevice, size_t ByteCount)
{
    ENTER(cuMemcpyDtoD_v2);
    NEED_CTX(cuMemcpyDtoD, ctx);
    (void)ctx;
    /* Both sides must be inside registered blocks, though not necessarily different ones. */
    LEAVE(copy_linear("cuMemcpyDtoD", (uintptr_t)dstDevice, 1, (uintptr_t)srcDevice, 1, ByteCount));
}

CUresult cuMemcpyDtoDAsync_v2(CUdeviceptr dstDevice, CUdeviceptr srcDevice, size_t ByteCount, CUstream hStream)
{
    ENTER(cuMemcpyDtoDAsync_v2);
    NEED_CTX(cuMemcpyDtoDAsync, ctx);
    (void)ctx;
    (void)hStream;
    LEAVE(copy_linear("cuMemcpyDtoDAsync", (uintptr_t)dstDevice, 1, (uintptr_t)srcDevice, 1, ByteCount));
}

/* A memory type that copy2d_side handles beside the header's names: the address arrives in the
   device field and may be either host or device memory. */
#define MEMTYPE_UNIFIED 4

/* One side of a 2D copy: the start address and whether it is device memory. */
static int copy2d_side(const char *fn, const char *side, int type, const void *host, CUdeviceptr dev,
                       CUarray array, size_t x, size_t y, size_t pitch, size_t w, size_t h,
                       uintptr_t *addr)
{
    int is_dev;
    uintptr_t base;
    switch (type) {
    case CU_MEMORYTYPE_HOST:
        base = (uintptr_t)host;
        is_dev = 0;
        break;
    case CU_MEMORYTYPE_DEVICE:
        base = (uintptr_t)dev;
        is_dev = 1;
        break;
    case MEMTYPE_UNIFIED:
        base = (uintptr_t)dev;
        /* The registry decides what the address is. One outside it is handled as host memory and
           skips the range check below. */
        is_dev = standin_mem_is_device(base);
        break;
    case CU_MEMORYTYPE_ARRAY:
        (void)array;
        /* Array copies are refused as unsupported rather than reported as misuse, since the
           request itself is valid CUDA. */
        standin_verbose("%s: CUDA arrays are not emulated", fn);
        return SE_NOT_SUPPORTED;
    default:
        standin_misuse("%s: %s memory type %d", fn, side, type);
        return SE_INVALID_VALUE;
    }
    if (!base) {
        standin_misuse("%s: null %s pointer", fn, side);
        return SE_INVALID_VALUE;
    }
    /* Rows would overlap if the pitch were below the width. With a single row the pitch is not
       used to step, so it may be 0. */
    if (h > 1 && pitch < w) {
        standin_misuse("%s: %s pitch %zu < WidthInBytes %zu", fn, side, pitch, w);
        return SE_INVALID_VALUE;
    }
    /* Skips y whole rows and x bytes: x = 16, y = 2 and pitch 512 give base + 1040. */
    uintptr_t start = base + y * pitch + x;
    /* The last row needs only w bytes, not a full pitch: 3 rows of 100 bytes at pitch 512 span 2 *
       512 + 100 = 1124. Here h must be at least 1 or h - 1 would wrap; copy2d returns early for
       empty copies to ensure that. */
    if (is_dev && !standin_mem_range_ok(start, (h - 1) * pitch + w)) {
        standin_misuse("%s: %s rows [%#lx, +%zu rows x %zu bytes, pitch %zu) leave the allocation", fn,
                       side, (unsigned long)start, h, w, pitch);
        return SE_INVALID_VALUE;
    }
    *addr = start;
    return SE_SUCCESS;
}

/* Resolves both sides to start addresses, then copies row by row. Both must pass their checks
   before the first row is written, so a rejected call leaves the destination untouched. */
static int copy2d(const char *fn, const CUDA_MEMCPY2D *c)
{
    if (!c)
        return SE_INVALID_VALUE;
    /* An empty area succeeds without looking at memory types or pointers, and it protects the h -
       1 in copy2d_side. */
    if (!c->WidthInBytes || !c->Height)
        return SE_SUCCESS;
    uintptr_t s, d;
    int rc = copy2d_side(fn, "source", c->srcMemoryType, c->srcHost, c->srcDevice, c->srcArray,
                         c->srcXInBytes, c->srcY, c->srcPitch, c->WidthInBytes, c->Height, &s);
    if (rc)
        return rc;
    rc = copy2d_side(fn, "destination", c->dstMemoryType, c->dstHost, c->dstDevice, c->dstArray,
                     c->dstXInBytes, c->dstY, c->dstPitch, c->WidthInBytes, c->Height, &d);
    if (rc)
        return rc;
    /* Each side steps by its own pitch, and the padding between the rows of the destination is not
       written. */
    for (size_t row = 0; row < c->Height; row++)
        memmove((void *)(d + row * c->dstPitch), (const void *)(s + row * c->srcPitch), c->WidthInBytes);
    return SE_SUCCESS;
}

CUresult cuMemcpy2D_v2(const CUDA_MEMCPY2D *pcopy)
{
    ENTER(cuMemcpy2D_v2);
    NEED_CTX(cuMemcpy2D, ctx);
    (void)ctx;
    LEAVE(copy2d("cuMemcpy2D", pcopy));
}

CUresult cuMemcpy2DAsync_v2(const CUDA_MEMCPY2D *pcopy, CUstream hStream)
{
    ENTER(cuMemcpy2DAsync_v2);
    NEED_CTX(cuMemcpy2DAsync, ctx);
    (void)ctx;
    /* A null stream means the default one and is accepted; any other must be a live stream handle. */
    if (hStream && !standin_handle_get(K_STREAM, (uint64_t)(uintptr_t)hStream)) {
        standin_misuse("cuMemcpy2DAsync on an unknown stream");
        LEAVE(SE_INVALID_HANDLE);
    }
    LEAVE(copy2d("cuMemcpy2DAsync", pcopy));
}

/* ==== errors ============================================================== */

CUresult cuGetErrorName(CUresult error, const char **pstr)
{
    /* FFmpeg's ff_cuda_check reads *pstr even when this fails. */
    if (pstr)
        *pstr = NULL;
    /* Comes after the output has been cleared, so an injected failure still leaves the caller with
       NULL instead of an uninitialised pointer. Keep that order. */
    ENTER(cuGetErrorName);
    if (!pstr)
        LEAVE(SE_INVALID_VALUE);
    *pstr = standin_error_name((int)error, NULL);
    /* An unknown code leaves *pstr as NULL and fails with SE_INVALID_VALUE. */
    LEAVE(*pstr ? SE_SUCCESS : SE_INVALID_VALUE);
}

CUresult cuGetErrorString(CUresult error, const char **pstr)
{
    /* FFmpeg's ff_cuda_check reads *pstr even when this fails. */
    if (pstr)
        *pstr = NULL;
    ENTER(cuGetErrorString);
    if (!pstr)
        LEAVE(SE_INVALID_VALUE);
    const char *text = NULL;
    *pstr = standin_error_name((int)error, &text) ? text : NULL;
    LEAVE(*pstr ? SE_SUCCESS : SE_INVALID_VALUE);
}

/* ==== streams and events (everything is synchronous) ===================== */

struct stream {
    uint64_t ctx;
};

/* The null stream is CUDA's default stream, so it passes without a handle lookup. */
static int stream_ok(CUstream s)
{
    return !s || standin_handle_get(K_STREAM, (uint64_t)(uintptr_t)s);
}

/* Creates a stream that is little more than a handle to validate later, since no work is ever
   queued on it. */
CUresult cuStreamCreate(CUstream *phStream, unsigned int flags)
{
    ENTER(cuStreamCreate);
    NEED_CTX(cuStreamCreate, ctx);
    /* Flags may be 0 or 1. */
    if (!phStream || flags > 1)
        LEAVE(SE_INVALID_VALUE);
    struct stream *s = calloc(1, sizeof(*s));
    if (!s)
        LEAVE(SE_OUT_OF_MEMORY);
    s->ctx = ctx;
    uint64_t h = standin_handle_new(K_STREAM, s);
    if (!h) {
        free(s);
        LEAVE(SE_OUT_OF_MEMORY);
    }
    standin_live.streams++;
    *phStream = (CUstream)(uintptr_t)h;
    LEAVE(SE_SUCCESS);
}

/* A live stream has no pending work, so the answer is success and not "not ready". */
CUresult cuStreamQuery(CUstream hStream)
{
    ENTER(cuStreamQuery);
    NEED_CTX(cuStreamQuery, ctx);
    (void)ctx;
    LEAVE(stream_ok(hStream) ? SE_SUCCESS : SE_INVALID_HANDLE);
}

/* There is nothing to wait for; the call only verifies the handle and reports a stale one as
   misuse. */
CUresult cuStreamSynchronize(CUstream hStream)
{
    ENTER(cuStreamSynchronize);
    NEED_CTX(cuStreamSynchronize, ctx);
    (void)ctx;
    if (!stream_ok(hStream)) {
        standin_misuse("cuStreamSynchronize on an unknown stream");
        LEAVE(SE_INVALID_HANDLE);
    }
    LEAVE(SE_SUCCESS);
}

/* The null default stream cannot be destroyed: it has no handle entry, so it ends up in the
   unknown-stream branch. */
CUresult cuStreamDestroy_v2(CUstream hStream)
{
    ENTER(cuStreamDestroy_v2);
    NEED_CTX(cuStreamDestroy, ctx);
    (void)ctx;
    uint64_t h = (uint64_t)(uintptr_t)hStream;
    struct stream *s = standin_handle_get(K_STREAM, h);
    if (!s) {
        standin_misuse("cuStreamDestroy of an unknown stream");
        LEAVE(SE_INVALID_HANDLE);
    }
    /* The handle is retired before the memory is released, so the table does not keep a pointer to
       a freed object. */
    standin_handle_drop(K_STREAM, h);
    free(s);
    standin_live.streams--;
    LEAVE(SE_SUCCESS);
}

CUresult cuStreamAddCallback(CUstream hStream, CUstreamCallback *callback, void *userdata, unsigned int flags)
{
    ENTER(cuStreamAddCallback);
    NEED_CTX(cuStreamAddCallback, ctx);
    (void)ctx;
    if (!callback || flags != 0)
        LEAVE(SE_INVALID_VALUE);
    if (!stream_ok(hStream))
        LEAVE(SE_INVALID_HANDLE);
    /* Released so that the callback can itself make driver calls, which take the lock. Hence the
       plain return at the end: LEAVE would unlock a second time. */
    standin_unlock();
    /* Work queued before it is complete: call it now, outside the lock. */
    callback(hStream, CUDA_SUCCESS, userdata);
    return CUDA_SUCCESS;
}

struct event {
    uint64_t ctx;
};

CUresult cuEventCreate(CUevent *phEvent, unsigned int flags)
{
    ENTER(cuEventCreate);
    NEED_CTX(cuEventCreate, ctx);
    /* Accepts any combination of the three lowest flag bits; the flags are not stored. */
    if (!phEvent || flags > 7)
        LEAVE(SE_INVALID_VALUE);
    struct event *e = calloc(1, sizeof(*e));
    if (!e)
        LEAVE(SE_OUT_OF_MEMORY);
    e->ctx = ctx;
    uint64_t h = standin_handle_new(K_EVENT, e);
    if (!h) {
        free(e);
        LEAVE(SE_OUT_OF_MEMORY);
    }
    standin_live.events++;
    *phEvent = (CUevent)(uintptr_t)h;
    LEAVE(SE_SUCCESS);
}

/* Needs cuInit but no current context, so events can be destroyed after the context has been
   popped. The other event calls, apart from cuEventCreate, follow the same rule. */
CUresult cuEventDestroy_v2(CUevent hEvent)
{
    ENTER(cuEventDestroy_v2);
    NEED_INIT();
    uint64_t h = (uint64_t)(uintptr_t)hEvent;
    struct event *e = standin_handle_get(K_EVENT, h);
    if (!e) {
        standin_misuse("cuEventDestroy of an unknown event");
        LEAVE(SE_INVALID_HANDLE);
    }
    standin_handle_drop(K_EVENT, h);
    free(e);
    standin_live.events--;
    LEAVE(SE_SUCCESS);
}

/* Unlike stream_ok, null is not accepted: there is no default event. */
static int event_ok(CUevent e)
{
    return standin_handle_get(K_EVENT, (uint64_t)(uintptr_t)e) != NULL;
}

/* Returns at once for a live event, even one that has not been recorded, because work is complete
   by the time its own call returns. */
CUresult cuEventSynchronize(CUevent hEvent)
{
    ENTER(cuEventSynchronize);
    NEED_INIT();
    LEAVE(event_ok(hEvent) ? SE_SUCCESS : SE_INVALID_HANDLE);
}

CUresult cuEventQuery(CUevent hEvent)
{
    ENTER(cuEventQuery);
    NEED_INIT();
    LEAVE(event_ok(hEvent) ? SE_SUCCESS : SE_INVALID_HANDLE);
}

/* Checks both handles and stores nothing; there is no queue position to remember. */
CUresult cuEventRecord(CUevent hEvent, CUstream hStream)
{
    ENTER(cuEventRecord);
    NEED_INIT();
    if (!event_ok(hEvent) || !stream_ok(hStream))
        LEAVE(SE_INVALID_HANDLE);
    LEAVE(SE_SUCCESS);
}

/* ==== modules and functions ============================================== */

struct module {
    uint64_t ctx;
    /* Also NULL for a text image in which no .entry name was found, so cuModuleGetFunction treats
       such a module like a binary one. The strings are owned by the module. */
    char **entries; /* .entry names of a PTX image; NULL for binary images */
    int nentries;
    /* Handles of the functions already looked up. The module owns these objects, and
       cuModuleUnload frees them. */
    uint64_t *functions;
    int nfunctions, capfunctions;
};

struct function {
    uint64_t module;
    /* Holds names of up to 127 characters plus the terminator; cuModuleGetFunction turns longer
       ones away. */
    char name[128];
    /* Host implementation, or NULL if the PTX lists the entry but none exists. In that case the
       lookup succeeds and the launch fails. */
    const struct standin_kernel *kernel;
};

/* Releases the module and its lists, but not the function objects, which cuModuleUnload has to
   free first. It also works on a partly filled module after a failed load, because nentries counts
   only completed strings. */
static void module_free(struct module *m)
{
    for (int i = 0; i < m->nentries; i++)
        free(m->entries[i]);
    free(m->entries);
    free(m->functions);
    free(m);
}

/* Collects the names that follow ".entry" in PTX text. */
static int ptx_entries(const char *text, struct module *m)
{
    int cap = 0;
    const char *p = text;
    /* The search covers the whole text, so the image must be NUL-terminated. Comments are not
       recognised, so a ".entry" inside one would match as well. */
    while ((p = strstr(p, ".entry")) != NULL) {
        p += 6;
        /* Requires a blank after the keyword, which skips longer words that merely begin with it. */
        if (*p != ' ' && *p != '\t')
            continue;
        while (*p == ' ' || *p == '\t')
            p++;
        const char *e = p;
        /* The name ends at the parameter list, at white space or at the end of the text: ".entry
           foo(" yields "foo". */
        while (*e && *e != '(' && *e != ' ' && *e != '\t' && *e != '\n' && *e != '\r')
            e++;
        if (e == p)
            continue;
        if (m->nentries == cap) {
            cap = cap ? cap * 2 : 64;
            char **n = realloc(m->entries, cap * sizeof(*n));
            if (!n)
                return -1;
            m->entries = n;
        }
        /* Counted only after the copy succeeded, so module_free does not meet an entry that was
           not filled in. */
        m->entries[m->nentries] = strndup(p, (size_t)(e - p));
        if (!m->entries[m->nentries])
            return -1;
        m->nentries++;
        /* Continues after the name, so the text just read is not scanned again. */
        p = e;
    }
    return 0;
}

/* Loads an image by collecting its entry names if it is text; no code is translated. The image is
   not kept, so the caller may release it after the call. */
CUresult cuModuleLoadData(CUmodule *module, const void *image)
{
    ENTER(cuModuleLoadData);
    NEED_CTX(cuModuleLoadData, ctx);
    if (!module || !image)
        LEAVE(SE_INVALID_VALUE);
    struct module *m = calloc(1, sizeof(*m));
    if (!m)
        LEAVE(SE_OUT_OF_MEMORY);
    m->ctx = ctx;
    const unsigned char *b = image;
    /* Recognises a binary image by its first bytes, among them the ELF and gzip signatures. The
       comparisons stop at the first mismatch, so a very short text is not read past its
       terminator. */
    int binary = (b[0] == 0x7f && b[1] == 'E' && b[2] == 'L' && b[3] == 'F') ||
                 (b[0] == 0x50 && b[1] == 0xed && b[2] == 0x55 && b[3] == 0xba) ||
                 (b[0] == 0x1f && b[1] == 0x8b);
    /* On failure the module may already own some names, so module_free is used here rather than a
       bare free. */
    if (!binary && ptx_entries(image, m)) {
        module_free(m);
        LEAVE(SE_OUT_OF_MEMORY);
    }
    uint64_t h = standin_handle_new(K_MODULE, m);
    if (!h) {
        module_free(m);
        LEAVE(SE_OUT_OF_MEMORY);
    }
    standin_live.modules++;
    standin_verbose("cuModuleLoadData: %s image, %d entries", binary ? "binary" : "text", m->nentries);
    *module = (CUmodule)(uintptr_t)h;
    LEAVE(SE_SUCCESS);
}

/* Invalidates the module together with the functions obtained from it, so launching one of them
   afterwards is reported as an unknown function. */
CUresult cuModuleUnload(CUmodule hmod)
{
    ENTER(cuModuleUnload);
    NEED_CTX(cuModuleUnload, ctx);
    (void)ctx;
    uint64_t h = (uint64_t)(uintptr_t)hmod;
    struct module *m = standin_handle_get(K_MODULE, h);
    if (!m) {
        standin_misuse("cuModuleUnload of an unknown module");
        LEAVE(SE_INVALID_HANDLE);
    }
    for (int i = 0; i < m->nfunctions; i++) {
        /* The object has to be fetched before the drop, because dropping clears the pointer from
           the slot. */
        struct function *f = standin_handle_get(K_FUNCTION, m->functions[i]);
        standin_handle_drop(K_FUNCTION, m->functions[i]);
        free(f);
    }
    standin_handle_drop(K_MODULE, h);
    module_free(m);
    standin_live.modules--;
    LEAVE(SE_SUCCESS);
}

/* Resolves a name in three steps: reuse a function already handed out, check that the module
   offers the name, then create a new function object. Asking twice for one name therefore returns
   the same handle. */
CUresult cuModuleGetFunction(CUfunction *hfunc, CUmodule hmod, const char *name)
{
    ENTER(cuModuleGetFunction);
    NEED_CTX(cuModuleGetFunction, ctx);
    (void)ctx;
    if (!hfunc || !name)
        LEAVE(SE_INVALID_VALUE);
    uint64_t mh = (uint64_t)(uintptr_t)hmod;
    struct module *m = standin_handle_get(K_MODULE, mh);
    if (!m) {
        standin_misuse("cuModuleGetFunction(%s) on an unknown module", name);
        LEAVE(SE_INVALID_HANDLE);
    }
    for (int i = 0; i < m->nfunctions; i++) {
        struct function *f = standin_handle_get(K_FUNCTION, m->functions[i]);
        if (f && !strcmp(f->name, name)) {
            *hfunc = (CUfunction)(uintptr_t)m->functions[i];
            LEAVE(SE_SUCCESS);
        }
    }
    /* May be NULL at this point; whether that matters depends on the kind of image. */
    const struct standin_kernel *k = standin_kernel_find(name);
    /* A text image is judged by its own entry list, even if no host kernel exists, so the missing
       kernel only shows at launch. Without a list the names are unknown, and a host kernel is the
       only evidence that the name is valid. */
    if (m->entries) {
        int found = 0;
        for (int i = 0; i < m->nentries && !found; i++)
            found = !strcmp(m->entries[i], name);
        if (!found) {
            standin_verbose("cuModuleGetFunction: no entry '%s' in the module", name);
            LEAVE(SE_NOT_FOUND);
        }
    } else if (!k) {
        standin_verbose("cuModuleGetFunction: no host implementation of '%s'", name);
        LEAVE(SE_NOT_FOUND);
    }
    /* The size includes the terminator, so 127 characters fit and 128 do not. This test is what
       bounds the strcpy below. */
    if (strlen(name) >= sizeof(((struct function *)0)->name))
        LEAVE(SE_NOT_FOUND);
    /* Room in the list is made before the function is created, so appending its handle at the end
       cannot fail. */
    if (m->nfunctions == m->capfunctions) {
        int cap = m->capfunctions ? m->capfunctions * 2 : 8;
        uint64_t *n = realloc(m->functions, cap * sizeof(*n));
        if (!n)
            LEAVE(SE_OUT_OF_MEMORY);
        m->functions = n;
        m->capfunctions = cap;
    }
    struct function *f = calloc(1, sizeof(*f));
    if (!f)
        LEAVE(SE_OUT_OF_MEMORY);
    f->module = mh;
    strcpy(f->name, name);
    f->kernel = k;
    uint64_t fh = standin_handle_new(K_FUNCTION, f);
    if (!fh) {
        free(f);
        LEAVE(SE_OUT_OF_MEMORY);
    }
    m->functions[m->nfunctions++] = fh;
    *hfunc = (CUfunction)(uintptr_t)fh;
    LEAVE(SE_SUCCESS);
}

/* Globals are not provided: a live module gives SE_NOT_FOUND for any name, and the output
   parameters are left unwritten. */
CUresult cuModuleGetGlobal(CUdeviceptr *dptr, size_t *bytes, CUmodule hmod, const char *name)
{
    ENTER(cuModuleGetGlobal);
    NEED_CTX(cuModuleGetGlobal, ctx);
    (void)ctx;
    (void)dptr;
    (void)bytes;
    (void)name;
    if (!standin_handle_get(K_MODULE, (uint64_t)(uintptr_t)hmod))
        LEAVE(SE_INVALID_HANDLE);
    LEAVE(SE_NOT_FOUND);
}

/* ==== texture objects ====================================================== */

#define TRSF_NORMALIZED_COORDINATES 0x02

struct texture {
    /* The part handed to the kernels; the launch passes a pointer to this member inside the
       texture object. */
    struct standin_tex t;
    /* Start and span are kept so that a launch can repeat the range check, as the buffer may be
       freed while the texture object still exists. */
    uintptr_t start;
    size_t span;
};

/* Describes existing pitched memory as a texture without copying it, so later writes to the buffer
   are seen by the kernels. Requests outside the emulated subset return SE_NOT_SUPPORTED, while
   invalid ones are reported as misuse. The caller keeps ownership of the buffer. */
CUresult cuTexObjectCreate(CUtexObject *pTexObject, const CUDA_RESOURCE_DESC *pResDesc,
                           const CUDA_TEXTURE_DESC *pTexDesc, const CUDA_RESOURCE_VIEW_DESC *pResViewDesc)
{
    ENTER(cuTexObjectCreate);
    NEED_CTX(cuTexObjectCreate, ctx);
    (void)ctx;
    if (!pTexObject || !pResDesc || !pTexDesc)
        LEAVE(SE_INVALID_VALUE);
    if (pResViewDesc) {
        standin_verbose("cuTexObjectCreate: resource views are not emulated");
        LEAVE(SE_NOT_SUPPORTED);
    }
    if (pResDesc->resType != CU_RESOURCE_TYPE_PITCH2D) {
        standin_verbose("cuTexObjectCreate: only pitch-2D resources are emulated (type %d)",
                        (int)pResDesc->resType);
        LEAVE(SE_NOT_SUPPORTED);
    }
    /* Built on the stack first, so the many early exits below have nothing to free. */
    struct texture t = { 0 };
    /* __typeof__ names the type of the pitch2D member, which the resource descriptor declares
       inside a union. */
    const __typeof__(pResDesc->res.pitch2D) *p2 = &pResDesc->res.pitch2D;
    switch (p2->format) {
    case CU_AD_FORMAT_UNSIGNED_INT8: t.t.bytes = 1; break;
    case CU_AD_FORMAT_UNSIGNED_INT16: t.t.bytes = 2; break;
    default:
        standin_verbose("cuTexObjectCreate: format %#x is not emulated", (unsigned)p2->format);
        LEAVE(SE_NOT_SUPPORTED);
    }
    /* Three channels are not accepted: CUDA textures have 1, 2 or 4. */
    if (p2->numChannels != 1 && p2->numChannels != 2 && p2->numChannels != 4) {
        standin_misuse("cuTexObjectCreate: %u channels", p2->numChannels);
        LEAVE(SE_INVALID_VALUE);
    }
    t.t.channels = (int)p2->numChannels;
    /* Bytes of texel data in one row: 960 texels with 2 channels of 16 bits take 960 * 2 * 2 =
       3840. */
    size_t row = p2->width * (size_t)t.t.bytes * (size_t)t.t.channels;
    /* Ruling out a height of 0 here matters for the height - 1 in the span below, and the upper
       bounds let both sizes fit in an int. */
    if (!p2->width || !p2->height || p2->width > 131072 || p2->height > 65536) {
        standin_misuse("cuTexObjectCreate: size %zux%zu", p2->width, p2->height);
        LEAVE(SE_INVALID_VALUE);
    }
    if (p2->pitchInBytes < row || p2->pitchInBytes % 32 || p2->devPtr % 32) {
        standin_misuse("cuTexObjectCreate: pitch %zu / address %#llx for rows of %zu bytes "
                       "(pitch and address must be multiples of 32, pitch >= row)",
                       p2->pitchInBytes, (unsigned long long)p2->devPtr, row);
        LEAVE(SE_INVALID_VALUE);
    }
    t.start = (uintptr_t)p2->devPtr;
    /* The last row counts without its padding: height 4, pitch 512 and row 100 give 3 * 512 + 100
       = 1636. A buffer that ends right after the last texel is therefore accepted. */
    t.span = (p2->height - 1) * p2->pitchInBytes + row;
    if (!standin_mem_range_ok(t.start, t.span)) {
        standin_misuse("cuTexObjectCreate: %zux%zu texels at %#llx (pitch %zu) leave the allocation",
                       p2->width, p2->height, (unsigned long long)p2->devPtr, p2->pitchInBytes);
        LEAVE(SE_INVALID_VALUE);
    }
    t.t.base = (const uint8_t *)t.start;
    t.t.pitch = p2->pitchInBytes;
    t.t.width = (int)p2->width;
    t.t.height = (int)p2->height;
    /* Any filter mode other than linear is treated as point sampling. */
    t.t.linear = pTexDesc->filterMode == CU_TR_FILTER_MODE_LINEAR;
    t.t.read_int = (pTexDesc->flags & CU_TRSF_READ_AS_INTEGER) != 0;
    t.t.normalized = (pTexDesc->flags & TRSF_NORMALIZED_COORDINATES) != 0;
    /* Read from the first axis alone, and any mode other than border is recorded as not border. */
    t.t.border = pTexDesc->addressMode[0] == CU_TR_ADDRESS_MODE_BORDER;
    struct texture *tp = malloc(sizeof(*tp));
    if (!tp)
        LEAVE(SE_OUT_OF_MEMORY);
    *tp = t;
    uint64_t h = standin_handle_new(K_TEXTURE, tp);
    if (!h) {
        free(tp);
        LEAVE(SE_OUT_OF_MEMORY);
    }
    standin_live.textures++;
    *pTexObject = h;
    LEAVE(SE_SUCCESS);
}

/* Frees the descriptor only; the memory it refers to stays allocated and belongs to whoever
   allocated it. */
CUresult cuTexObjectDestroy(CUtexObject texObject)
{
    ENTER(cuTexObjectDestroy);
    NEED_CTX(cuTexObjectDestroy, ctx);
    (void)ctx;
    struct texture *t = standin_handle_get(K_TEXTURE, texObject);
    if (!t) {
        standin_misuse("cuTexObjectDestroy of an unknown texture object %#llx", texObject);
        LEAVE(SE_INVALID_VALUE);
    }
    standin_handle_drop(K_TEXTURE, texObject);
    free(t);
    standin_live.textures--;
    LEAVE(SE_SUCCESS);
}

/* ==== kernel launch ======================================================== */

CUresult cuLaunchKernel(CUfunction f, unsigned int gridDimX, unsigned int gridDimY, unsigned int gridDimZ,
                        unsigned int blockDimX, unsigned int blockDimY, unsigned int blockDimZ,
                        unsigned int sharedMemBytes, CUstream hStream, void **kernelParams, void **extra)
{
    /* The lock taken here is held until the kernel has finished, so the textures and buffers
       checked below cannot be freed by another thread in the meantime. */
    ENTER(cuLaunchKernel);
    NEED_CTX(cuLaunchKernel, ctx);
    (void)ctx;
    (void)sharedMemBytes;
    struct function *fn = standin_handle_get(K_FUNCTION, (uint64_t)(uintptr_t)f);
    if (!fn) {
        standin_misuse("cuLaunchKernel of an unknown function (module unloaded?)");
        LEAVE(SE_INVALID_HANDLE);
    }
    if (!stream_ok(hStream)) {
        standin_misuse("cuLaunchKernel(%s) on an unknown stream", fn->name);
        LEAVE(SE_INVALID_HANDLE);
    }
    /* The product is computed in 64 bits, so large block dimensions cannot wrap around and slip
       under 1024. The bounds match those reported by attribute_value. */
    if (!gridDimX || !gridDimY || !gridDimZ || !blockDimX || !blockDimY || !blockDimZ ||
        (unsigned long long)blockDimX * blockDimY * blockDimZ > 1024 || blockDimZ > 64 ||
        gridDimY > 65535 || gridDimZ > 65535) {
        standin_misuse("cuLaunchKernel(%s): grid %ux%ux%u, block %ux%ux%u", fn->name, gridDimX,
                       gridDimY, gridDimZ, blockDimX, blockDimY, blockDimZ);
        LEAVE(SE_INVALID_VALUE);
    }
    if (extra) {
        standin_verbose("cuLaunchKernel: 'extra' parameter buffers are not emulated");
        LEAVE(SE_NOT_SUPPORTED);
    }
    if (!kernelParams) {
        standin_misuse("cuLaunchKernel(%s) without parameters", fn->name);
        LEAVE(SE_INVALID_VALUE);
    }
    /* Reached for functions that a PTX image lists but the host lacks. The message is printed
       unless quiet is set, and the launch fails instead of pretending to have run. */
    if (!fn->kernel) {
        if (!standin_cfg.quiet)
            fprintf(stderr, "cuda-standin: kernel '%s' has no host implementation in the stand-in\n",
                    fn->name);
        LEAVE(SE_NOT_SUPPORTED);
    }

    /* Subsample_* arguments (vf_scale_cuda.c call_resize_kernel). */
    const struct standin_tex *tex[4] = { NULL, NULL, NULL, NULL };
    uint8_t *dst[4];
    /* Parameters 0 to 3 are texture objects and 4 to 7 destination addresses. Each array element
       points to a value, hence the extra dereference, and all 14 entries must be readable
       whichever planes the kernel uses. */
    for (int i = 0; i < 4; i++) {
        CUtexObject th = *(const CUtexObject *)kernelParams[i];
        dst[i] = (uint8_t *)(uintptr_t)*(const CUdeviceptr *)kernelParams[4 + i];
        /* Handles the kernel does not read are not checked and stay NULL in tex, so a caller may
           pass 0 for unused planes. */
        if (!standin_kernel_reads_tex(fn->kernel, i))
            continue;
        const struct texture *t = standin_handle_get(K_TEXTURE, th);
        if (!t) {
            standin_misuse("cuLaunchKernel(%s): argument %d is not a live texture object", fn->name, i);
            LEAVE(SE_ILLEGAL_ADDRESS);
        }
        /* Repeats the check made at creation, because the memory behind a live texture may have
           been freed since. */
        if (!standin_mem_range_ok(t->start, t->span)) {
            standin_misuse("cuLaunchKernel(%s): texture %d reads memory that was freed", fn->name, i);
            LEAVE(SE_ILLEGAL_ADDRESS);
        }
        tex[i] = &t->t;
    }
    /* Parameters 8 to 13 follow in this fixed order and with these types: five ints, then one
       float. A kernel with another signature could not be launched through this code. */
    int dst_width = *(const int *)kernelParams[8];
    int dst_height = *(const int *)kernelParams[9];
    int dst_pitch = *(const int *)kernelParams[10];
    int src_width = *(const int *)kernelParams[11];
    int src_height = *(const int *)kernelParams[12];
    float param = *(const float *)kernelParams[13];

    /* The grid covers whole blocks, so it usually overshoots the image. A grid of 32 blocks of 32
       threads covers 1024 columns; for a width of 1000 it is clamped to 1000. The 64-bit product
       avoids overflow before clamping. */
    long long xmax = (long long)gridDimX * blockDimX;
    long long ymax = (long long)gridDimY * blockDimY;
    if (xmax > dst_width)
        xmax = dst_width;
    if (ymax > dst_height)
        ymax = dst_height;
    /* A destination width or height of 0 or less leaves nothing to draw, and the launch succeeds
       without running the kernel. */
    if (xmax > 0 && ymax > 0) {
        for (int p = 0; p < 4; p++) {
            /* Bytes per element that the kernel writes in plane p; 0 means the plane is not
               written, and its address is not examined. */
            int elem = standin_kernel_dst_elem(fn->kernel, p);
            if (!elem)
                continue;
            /* Also catches zero and negative pitches, before the value is converted to an unsigned
               size. */
            if (dst_pitch < elem) {
                standin_misuse("cuLaunchKernel(%s): pitch %d", fn->name, dst_pitch);
                LEAVE(SE_ILLEGAL_ADDRESS);
            }
            /* Rounds the pitch down to whole elements: pitch 515 with 2-byte elements gives a
               stride of 514. */
            size_t stride = (size_t)(dst_pitch / elem) * (size_t)elem;
            /* Covers the clamped area only, with the last row ending at its last element. For ymax
               3, stride 512, xmax 100 and 2-byte elements this is 2 * 512 + 200 = 1224 bytes. */
            size_t span = (size_t)(ymax - 1) * stride + (size_t)xmax * (size_t)elem;
            if (!standin_mem_range_ok((uintptr_t)dst[p], span)) {
                standin_misuse("cuLaunchKernel(%s): destination plane %d (%lldx%lld, pitch %d) "
                               "at %p leaves the allocation",
                               fn->name, p, xmax, ymax, dst_pitch, (void *)dst[p]);
                LEAVE(SE_ILLEGAL_ADDRESS);
            }
        }
        /* Runs once every written plane has passed its check, so a refused launch leaves no
           partial output. The casts to int lose nothing, since both limits were clamped to int
           values. */
        standin_kernel_run(fn->kernel, tex, dst, dst_width, dst_height, dst_pitch, src_width, src_height,
                           param, (int)xmax, (int)ymax);
    }
    LEAVE(SE_SUCCESS);
}

/* ==== not emulated ========================================================= */

#define NOT_EMULATED(fn)                                                  \
    do {                                                                  \
        ENTER(fn);                                                        \
        standin_verbose("%s is not emulated (CUDA_ERROR_NOT_SUPPORTED)", #fn); \
        LEAVE(SE_NOT_SUPPORTED);                                          \
    } while (0)

CUresult cuLinkCreate(unsigned int numOptions, CUjit_option *options, void **optionValues, CUlinkState *stateOut)
{
    (void)numOptions; (void)options; (void)optionValues; (void)stateOut;
    /* NOT_EMULATED still goes through ENTER, so the call is counted and an injected fault takes
       precedence over SE_NOT_SUPPORTED. Neither cuInit nor a context is required, and output
       parameters are not written. The stubs below behave the same way. */
    NOT_EMULATED(cuLinkCreate);
}
CUresult cuLinkAddData(CUlinkState state, CUjitInputType type, void *data, size_t size, const char *name,
                       unsigned int numOptions, CUjit_option *options, void **optionValues)
{
    (void)state; (void)type; (void)data; (void)size; (void)name; (void)numOptions; (void)options;
    (void)optionValues;
    NOT_EMULATED(cuLinkAddData);
}
CUresult cuLinkComplete(CUlinkState state, void **cubinOut, size_t *sizeOut)
{
    (void)state; (void)cubinOut; (void)sizeOut;
    NOT_EMULATED(cuLinkComplete);
}
CUresult cuLinkDestroy(CUlinkState state)
{
    (void)state;
    NOT_EMULATED(cuLinkDestroy);
}
CUresult cuGLGetDevices_v2(unsigned int *pCudaDeviceCount, CUdevice *pCudaDevices, unsigned int cudaDeviceCount,
                           CUGLDeviceList deviceList)
{
    (void)pCudaDeviceCount; (void)pCudaDevices; (void)cudaDeviceCount; (void)deviceList;
    NOT_EMULATED(cuGLGetDevices_v2);
}
CUresult cuGraphicsGLRegisterImage(CUgraphicsResource *pCudaResource, GLuint image, GLenum target, unsigned int Flags)
{
    (void)pCudaResource; (void)image; (void)target; (void)Flags;
    NOT_EMULATED(cuGraphicsGLRegisterImage);
}
CUresult cuGraphicsUnregisterResource(CUgraphicsResource resource)
{
    (void)resource;
    NOT_EMULATED(cuGraphicsUnregisterResource);
}
CUresult cuGraphicsMapResources(unsigned int count, CUgraphicsResource *resources, CUstream hStream)
{
    (void)count; (void)resources; (void)hStream;
    NOT_EMULATED(cuGraphicsMapResources);
}
CUresult cuGraphicsUnmapResources(unsigned int count, CUgraphicsResource *resources, CUstream hStream)
{
    (void)count; (void)resources; (void)hStream;
    NOT_EMULATED(cuGraphicsUnmapResources);
}
CUresult cuGraphicsSubResourceGetMappedArray(CUarray *pArray, CUgraphicsResource resource, unsigned int arrayIndex,
                                             unsigned int mipLevel)
{
    (void)pArray; (void)resource; (void)arrayIndex; (void)mipLevel;
    NOT_EMULATED(cuGraphicsSubResourceGetMappedArray);
}
CUresult cuGraphicsResourceGetMappedPointer_v2(CUdeviceptr *devPtrOut, size_t *sizeOut, CUgraphicsResource resource)
{
    (void)devPtrOut; (void)sizeOut; (void)resource;
    /* The macro builds FN_ plus this name for the failure plan, so the _v2 suffix has to match the
       enumerator, not the typedef, which lacks it. */
    NOT_EMULATED(cuGraphicsResourceGetMappedPointer_v2);
}
CUresult cuImportExternalMemory(CUexternalMemory *extMem_out, const CUDA_EXTERNAL_MEMORY_HANDLE_DESC *memHandleDesc)
{
    (void)extMem_out; (void)memHandleDesc;
    NOT_EMULATED(cuImportExternalMemory);
}
CUresult cuDestroyExternalMemory(CUexternalMemory extMem)
{
    (void)extMem;
    /* Fails like the import does, so there is no external memory object that could be left to
       release. */
    NOT_EMULATED(cuDestroyExternalMemory);
}
CUresult cuExternalMemoryGetMappedBuffer(CUdeviceptr *devPtr, CUexternalMemory extMem,
                                         const CUDA_EXTERNAL_MEMORY_BUFFER_DESC *bufferDesc)
{
    (void)devPtr; (void)extMem; (void)bufferDesc;
    NOT_EMULATED(cuExternalMemoryGetMappedBuffer);
}
CUresult cuExternalMemoryGetMappedMipmappedArray(CUmipmappedArray *mipmap, CUexternalMemory extMem,
                                                 const CUDA_EXTERNAL_MEMORY_MIPMAPPED_ARRAY_DESC *mipmapDesc)
{
    (void)mipmap; (void)extMem; (void)mipmapDesc;
    NOT_EMULATED(cuExternalMemoryGetMappedMipmappedArray);
}
CUresult cuMipmappedArrayGetLevel(CUarray *pLevelArray, CUmipmappedArray hMipmappedArray, unsigned int level)
{
    (void)pLevelArray; (void)hMipmappedArray; (void)level;
    NOT_EMULATED(cuMipmappedArrayGetLevel);
}
CUresult cuMipmappedArrayDestroy(CUmipmappedArray hMipmappedArray)
{
    (void)hMipmappedArray;
    NOT_EMULATED(cuMipmappedArrayDestroy);
}
CUresult cuImportExternalSemaphore(CUexternalSemaphore *extSem_out,
                                   const CUDA_EXTERNAL_SEMAPHORE_HANDLE_DESC *semHandleDesc)
{
    (void)extSem_out; (void)semHandleDesc;
    NOT_EMULATED(cuImportExternalSemaphore);
}
CUresult cuDestroyExternalSemaphore(CUexternalSemaphore extSem)
{
    (void)extSem;
    NOT_EMULATED(cuDestroyExternalSemaphore);
}
CUresult cuSignalExternalSemaphoresAsync(const CUexternalSemaphore *extSemArray,
                                         const CUDA_EXTERNAL_SEMAPHORE_SIGNAL_PARAMS *paramsArray,
                                         unsigned int numExtSems, CUstream stream)
{
    (void)extSemArray; (void)paramsArray; (void)numExtSems; (void)stream;
    NOT_EMULATED(cuSignalExternalSemaphoresAsync);
}
CUresult cuWaitExternalSemaphoresAsync(const CUexternalSemaphore *extSemArray,
                                       const CUDA_EXTERNAL_SEMAPHORE_WAIT_PARAMS *paramsArray,
                                       unsigned int numExtSems, CUstream stream)
{
    (void)extSemArray; (void)paramsArray; (void)numExtSems; (void)stream;
    NOT_EMULATED(cuWaitExternalSemaphoresAsync);
}
CUresult cuArray3DCreate_v2(CUarray *pHandle, const CUDA_ARRAY3D_DESCRIPTOR *pAllocateArray)
{
    (void)pHandle; (void)pAllocateArray;
    /* No array can be created, which fits with copy2d_side refusing the array memory type. */
    NOT_EMULATED(cuArray3DCreate_v2);
}
CUresult cuArrayDestroy(CUarray hArray)
{
    (void)hArray;
    NOT_EMULATED(cuArrayDestroy);
}
CUresult cuEGLStreamProducerConnect(CUeglStreamConnection *conn, ffnv_EGLStreamKHR stream, ffnv_EGLint width,
                                    ffnv_EGLint height)
{
    (void)conn; (void)stream; (void)width; (void)height;
    NOT_EMULATED(cuEGLStreamProducerConnect);
}
CUresult cuEGLStreamProducerDisconnect(CUeglStreamConnection *conn)
{
    (void)conn;
    NOT_EMULATED(cuEGLStreamProducerDisconnect);
}
CUresult cuEGLStreamConsumerDisconnect(CUeglStreamConnection *conn)
{
    (void)conn;
    NOT_EMULATED(cuEGLStreamConsumerDisconnect);
}
CUresult cuEGLStreamProducerPresentFrame(CUeglStreamConnection *conn, CUeglFrame eglframe, CUstream *pStream)
{
    (void)conn; (void)eglframe; (void)pStream;
    NOT_EMULATED(cuEGLStreamProducerPresentFrame);
}
CUresult cuEGLStreamProducerReturnFrame(CUeglStreamConnection *conn, CUeglFrame *eglframe, CUstream *pStream)
{
    (void)conn; (void)eglframe; (void)pStream;
    NOT_EMULATED(cuEGLStreamProducerReturnFrame);
}
