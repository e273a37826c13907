/*
 * Control interface of the CUDA driver stand-in (test-only).
 *
 * libcuda.so.1 of the stand-in exports these functions next to the driver
 * API. A test reaches them with dlopen("libcuda.so.1", RTLD_NOW) and dlsym
 * (with the stand-in's folder on LD_LIBRARY_PATH that dlopen returns the
 * very instance FFmpeg uses), so that the library under test never links
 * the stand-in. The typedefs below are the types to cast dlsym's result to.
 */
#ifndef CUDA_STANDIN_H
#define CUDA_STANDIN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Live objects, as the ledger printed at exit counts them. */
struct cuda_standin_ledger {
    long long mem_allocs;      /* cuMemAlloc, cuMemAllocPitch, cuMemAllocManaged blocks not freed */
    long long mem_bytes;       /* their bytes */
    long long mem_peak_bytes;  /* highest mem_bytes so far */
    long long contexts;        /* cuCtxCreate contexts not destroyed */
    long long primary_retains; /* cuDevicePrimaryCtxRetain not released */
    long long pushes;          /* context pushes (and cuCtxCreate) not popped, all threads */
    long long streams;         /* cuStreamCreate not destroyed */
    long long events;          /* cuEventCreate not destroyed */
    long long modules;         /* cuModuleLoadData not unloaded */
    long long textures;        /* cuTexObjectCreate not destroyed */
    long long decoders;        /* cuvidCreateDecoder not destroyed */
    long long mapped_frames;   /* cuvidMapVideoFrame64 not unmapped */
    long long ctx_locks;       /* cuvidCtxLockCreate not destroyed */
    long long misuse;          /* calls rejected as misuse (bad handle, bad range, no context...) */
    long long faults;          /* failures injected so far */
};

/*
 * Replaces the failure plan (same syntax as CUDA_STANDIN_FAIL; NULL or ""
 * clears it) and restarts every call counter at 0. Returns 0, or -1 (plan
 * unchanged) when the text does not parse.
 */
int cuda_standin_set_failures(const char *plan);
typedef int cuda_standin_set_failures_fn(const char *plan);

/* Calls made to a driver function (exported or short name) since the
 * plan was last set; -1 for an unknown name. */
long long cuda_standin_call_count(const char *function);
typedef long long cuda_standin_call_count_fn(const char *function);

/* Number of devices the next cuInit/cuDeviceGet sees (0 = no device). */
void cuda_standin_set_device_count(int count);
typedef void cuda_standin_set_device_count_fn(int count);

/*
 * Fills *out (when not NULL; size = sizeof(struct cuda_standin_ledger))
 * and returns the number of live objects: memory blocks, contexts, primary
 * retains, pushes, streams, events, modules, textures, decoders, mapped
 * frames and context locks added up (0 = nothing left).
 */
long long cuda_standin_ledger(struct cuda_standin_ledger *out, size_t size);
typedef long long cuda_standin_ledger_fn(struct cuda_standin_ledger *out, size_t size);

/* Writes the ledger, as printed at exit, to a file descriptor. */
void cuda_standin_ledger_print(int fd);
typedef void cuda_standin_ledger_print_fn(int fd);

#ifdef __cplusplus
}
#endif

#endif
