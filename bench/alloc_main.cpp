// fb_bench_alloc: allocator calls per delivered frame in steady state.
//
// This binary interposes the C allocator, operator new and FFmpeg's av_*
// allocation functions. Each call is counted in total, and counted as "ours"
// when its return address lies in libframebridge.so: the library reaches
// FFmpeg's allocator only through av_malloc/av_realloc/... and its own
// objects through operator new, so the caller of those entry points tells
// who asked. The raw FFmpeg program runs the same job for comparison.
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "pipelines.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<long> g_total{0};
std::atomic<long> g_ours{0};
std::atomic<long> g_oursRealloc{0};
std::atomic<bool> g_counting{false};
uintptr_t g_libStart = 0, g_libEnd = 0;
// Set while an av_* call made by the library runs: av_realloc tail-calls
// realloc, so without it the C-level call would look like the library's too.
thread_local int t_insideOurs = 0;
// FB_BENCH_ALLOC_TRACE set: print where each of our counted calls comes from.
thread_local bool t_trace = std::getenv("FB_BENCH_ALLOC_TRACE") != nullptr;
long g_framesSeenForTrace = 0;

// The C allocator and operator new are the bottom of every allocation and
// count towards the total; the av_* layer above them counts only who called
// it, so no allocation is counted twice.
inline void Count(void* caller, bool isRealloc = false, bool bottom = true) {
    if (!g_counting.load(std::memory_order_relaxed)) return;
    if (bottom) g_total.fetch_add(1, std::memory_order_relaxed);
    const auto address = reinterpret_cast<uintptr_t>(caller);
    if (!t_insideOurs && address >= g_libStart && address < g_libEnd) {
        g_ours.fetch_add(1, std::memory_order_relaxed);
        if (t_trace) {
            t_trace = false;  // backtrace_symbols_fd does not allocate, but stay out of recursion
            void* frames[16];
            const int depth = backtrace(frames, 16);
            std::fprintf(stderr, "ours at frame %ld:\n", g_framesSeenForTrace);
            backtrace_symbols_fd(frames, depth, 2);
            t_trace = true;
        }
        if (isRealloc) g_oursRealloc.fetch_add(1, std::memory_order_relaxed);
    }
}

int FindLibrary(dl_phdr_info* info, size_t, void*) {
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libframebridge.so")) return 0;
    for (int index = 0; index < info->dlpi_phnum; ++index) {
        const ElfW(Phdr)& header = info->dlpi_phdr[index];
        if (header.p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + header.p_vaddr;
        const uintptr_t end = start + header.p_memsz;
        if (!g_libStart || start < g_libStart) g_libStart = start;
        if (end > g_libEnd) g_libEnd = end;
    }
    return 1;
}

bool IsOurs(void* caller) {
    const auto address = reinterpret_cast<uintptr_t>(caller);
    return address >= g_libStart && address < g_libEnd;
}

// Runs an av_* allocation on behalf of `caller`, counting it once.
template <typename Call>
auto OnBehalfOf(void* caller, bool isRealloc, Call call) {
    Count(caller, isRealloc, false);
    const bool ours = IsOurs(caller);
    t_insideOurs += ours;
    auto result = call();
    t_insideOurs -= ours;
    return result;
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    Count(__builtin_return_address(0));
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    Count(__builtin_return_address(0));
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    Count(__builtin_return_address(0), true);
    return __libc_realloc(block, size);
}
void free(void* block) { __libc_free(block); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    Count(__builtin_return_address(0));
    void* block = __libc_memalign(alignment, size);
    if (!block) return 12;  // ENOMEM
    *out = block;
    return 0;
}
void* aligned_alloc(size_t alignment, size_t size) {
    Count(__builtin_return_address(0));
    return __libc_memalign(alignment, size);
}

void* av_malloc(size_t size) {
    static auto real = Next<void* (*)(size_t)>("av_malloc");
    return OnBehalfOf(__builtin_return_address(0), false, [&] { return real(size); });
}
void* av_mallocz(size_t size) {
    static auto real = Next<void* (*)(size_t)>("av_mallocz");
    return OnBehalfOf(__builtin_return_address(0), false, [&] { return real(size); });
}
void* av_calloc(size_t count, size_t size) {
    static auto real = Next<void* (*)(size_t, size_t)>("av_calloc");
    return OnBehalfOf(__builtin_return_address(0), false, [&] { return real(count, size); });
}
void* av_realloc(void* block, size_t size) {
    static auto real = Next<void* (*)(void*, size_t)>("av_realloc");
    return OnBehalfOf(__builtin_return_address(0), true, [&] { return real(block, size); });
}

}  // extern "C"

void* operator new(size_t size) {
    Count(__builtin_return_address(0));
    if (void* block = __libc_malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    Count(__builtin_return_address(0));
    return __libc_malloc(size ? size : 1);
}
void operator delete(void* block) noexcept { __libc_free(block); }
void operator delete(void* block, size_t) noexcept { __libc_free(block); }

namespace {

constexpr long kSteadyFrom = 30;  // frames after which the pools have settled

long g_framesSeen = 0;
void OnFrame(long index) {
    g_framesSeen = index + 1;
    g_framesSeenForTrace = g_framesSeen;
    if (index + 1 == kSteadyFrom) {
        g_total = 0;
        g_ours = 0;
        g_oursRealloc = 0;
        g_counting = true;
    }
}

struct Counts {
    long frames, total, ours, oursRealloc;
};

Counts Measure(bool lib, DecodeJob job) {
    g_counting = false;
    g_frameHook = OnFrame;
    const DecodeResult result = lib ? RunLibDecode(job) : RunRawDecode(job);
    g_counting = false;
    g_frameHook = nullptr;
    // The count runs from the 30th frame to the end of the job, drain and
    // close included; close frees, so the calls left are those per frame.
    const long frames = result.frames - kSteadyFrom;
    return Counts{frames, g_total.load(), g_ours.load(), g_oursRealloc.load()};
}

}  // namespace

// fb_bench_alloc CLIP OUTPUT...: one JSON line per output.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fb_bench_alloc CLIP bgr|rgba360...\n");
        return 2;
    }
    dl_iterate_phdr(FindLibrary, nullptr);
    if (!g_libStart) {
        std::fprintf(stderr, "fb_bench_alloc: libframebridge.so not mapped\n");
        return 1;
    }
    std::vector<uint8_t> buffer(3840 * 2160 * 4 + 64);
    std::printf("{");
    for (int index = 2; index < argc; ++index) {
        DecodeJob job;
        job.path = argv[1];
        job.buffer = buffer.data();
        if (std::string(argv[index]) == "rgba360") job.output = OutputRequest{28, 640, 360};
        const Counts lib = Measure(true, job);
        const Counts raw = Measure(false, job);
        std::printf("%s\"%s\": {\"frames\": %ld, \"lib_calls_per_frame\": %.3f, "
                    "\"raw_calls_per_frame\": %.3f, \"ours_per_frame\": %.3f, "
                    "\"ours_realloc_per_frame\": %.3f}",
                    index > 2 ? ", " : "", argv[index], lib.frames,
                    static_cast<double>(lib.total) / lib.frames,
                    static_cast<double>(raw.total) / raw.frames,
                    static_cast<double>(lib.ours) / lib.frames,
                    static_cast<double>(lib.oursRealloc) / lib.frames);
    }
    std::printf("}\n");
    return 0;
}
