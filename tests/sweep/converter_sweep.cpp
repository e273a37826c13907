// Drives the colour converter over every input format libswscale reads,
// every output code, small widths, camera sizes and the common flag sets,
// with the input ending at a guard page and the output's slack ending at
// another. Each conversion runs in a worker process, so a crash is counted
// and the sweep goes on. Prints one line per failing case and the totals:
//   crash     a fault outside both guard pages (a wild pointer)
//   overread  a read into the page after the input image
//   overwrite a write past the output buffer's 64 bytes of slack
//   signal    another fatal signal (SIGFPE, SIGILL, a hang ...)
// Usage: converter_sweep [workers] [only-this-input-format]
//        (SWEEP_VERBOSE=1 also lists each over-read)   (Linux only; not a unit test)
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "framebridge.h"

namespace {

const int32_t kCodes[] = {FB_PIXEL_CODE_YUV420P, FB_PIXEL_CODE_RGB24, FB_PIXEL_CODE_BGR24,
                          FB_PIXEL_CODE_YUV422P, FB_PIXEL_CODE_YUV444P, FB_PIXEL_CODE_YUV411P,
                          FB_PIXEL_CODE_GRAY8,   FB_PIXEL_CODE_ARGB,    FB_PIXEL_CODE_RGBA,
                          FB_PIXEL_CODE_ABGR,    FB_PIXEL_CODE_BGRA};
const int32_t kFlagSets[] = {SWS_FAST_BILINEAR,
                             SWS_FAST_BILINEAR | SWS_ACCURATE_RND,
                             SWS_BILINEAR,
                             SWS_BICUBIC,
                             SWS_POINT,
                             SWS_AREA,
                             SWS_LANCZOS,
                             SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND | SWS_BITEXACT};
struct Size { int32_t width, height; };
const Size kCameraSizes[] = {{176, 144}, {320, 240}, {640, 480}, {720, 480}, {720, 576},
                             {1280, 720}, {1366, 768}, {1920, 1080}};

struct Case {
    int32_t inFormat, inW, inH, outCode, outW, outH, flags;
};

enum Kind : int { kOk = 0, kCrash = 1, kOverread = 2, kOverwrite = 3, kSignal = 4 };
const char* const kKindNames[] = {"ok", "crash", "overread", "overwrite", "signal"};

// Shared with the workers: where the current one is, and what stopped it.
struct Progress {
    volatile int64_t current;
    volatile int kind;
    volatile int64_t overreads;
};

constexpr size_t kRegionBytes = size_t{48} << 20;
uint8_t* inputGuard;
uint8_t* outputGuard;
Progress* progress;
// A read into the input's guard page is counted and the worker goes on
// (reporting it through the parent would cost a fork per case).
sigjmp_buf afterOverread;
bool verbose;

uint8_t* GuardedRegion() {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto* base = static_cast<uint8_t*>(mmap(nullptr, kRegionBytes + page, PROT_READ | PROT_WRITE,
                                            MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (base == MAP_FAILED) std::abort();
    mprotect(base + kRegionBytes, page, PROT_NONE);
    return base + kRegionBytes;
}

void OnFault(int signal, siginfo_t* info, void*) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const auto* address = static_cast<uint8_t*>(info->si_addr);
    int kind = kSignal;
    if (signal == SIGSEGV || signal == SIGBUS) {
        kind = kCrash;
        if (address >= inputGuard && address < inputGuard + page) kind = kOverread;
        if (address >= outputGuard && address < outputGuard + page) kind = kOverwrite;
    }
    if (kind == kOverread) siglongjmp(afterOverread, 1);
    progress->kind = kind;
    _exit(100);
}

void RunWorker(const std::vector<Case>& cases, const int64_t from, const int64_t to) {
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO;
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGALRM, SIGABRT})
        sigaction(signal, &action, nullptr);
    for (progress->current = from; progress->current < to; progress->current = progress->current + 1) {
        const Case& c = cases[static_cast<size_t>(progress->current)];
        alarm(30);
        void* converter = nullptr;
        if (CreateColorConvertor(&converter, c.inFormat, c.inW, c.inH, c.outCode, c.outW, c.outH,
                                 c.flags) != 0)
            continue;
        const int inBytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(c.inFormat), c.inW,
                                                     c.inH, 1);
        const int outBytes = CalculateBufferSize(c.outCode, c.outW, c.outH);
        if (inBytes > 0 && outBytes > 0 && static_cast<size_t>(inBytes) <= kRegionBytes &&
            static_cast<size_t>(outBytes) <= kRegionBytes) {
            if (sigsetjmp(afterOverread, 1) == 0) {
                Convert(&converter, inputGuard - inBytes, 0, outputGuard - outBytes);
            } else {
                ++progress->overreads;
                if (verbose)
                    std::printf("overread %s %dx%d -> code %d %dx%d flags 0x%x\n",
                                av_get_pix_fmt_name(static_cast<AVPixelFormat>(c.inFormat)), c.inW,
                                c.inH, c.outCode, c.outW, c.outH, static_cast<unsigned>(c.flags));
            }
        }
        FreeColorConvertor(&converter);
    }
    alarm(0);
    std::fflush(stdout);
    _exit(0);
}

// Small widths (1-64, three heights) to the same size and scaled down by a
// third, every flag set; the camera sizes to the same size with the
// bilinear and bicubic flag sets, and scaled to a third with bilinear.
std::vector<Case> AllCases(const char* onlyFormat) {
    std::vector<Case> cases;
    for (int format = 0; format < AV_PIX_FMT_NB; ++format) {
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
        if (!descriptor || (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL) ||
            !sws_isSupportedInput(static_cast<AVPixelFormat>(format)))
            continue;
        if (onlyFormat && std::strcmp(onlyFormat, descriptor->name) != 0) continue;
        for (int32_t code : kCodes)
            for (int32_t flags : kFlagSets) {
                for (int32_t w = 1; w <= 64; ++w) {
                    for (int32_t h : {1, 5, 16}) cases.push_back({format, w, h, code, w, h, flags});
                    cases.push_back({format, w, 16, code, w * 2 / 3 + 1, 11, flags});
                }
                if (flags & (SWS_POINT | SWS_AREA | SWS_LANCZOS)) continue;
                for (const Size& size : kCameraSizes) {
                    const int32_t w = size.width, h = size.height;
                    cases.push_back({format, w, h, code, w, h, flags});
                    if (flags == SWS_BILINEAR) cases.push_back({format, w, h, code, w / 3, h / 3, flags});
                }
            }
    }
    return cases;
}

}  // namespace

int main(int argc, char** argv) {
    const int workers = argc > 1 ? std::atoi(argv[1]) : 6;
    const char* onlyFormat = argc > 2 ? argv[2] : nullptr;
    verbose = std::getenv("SWEEP_VERBOSE") != nullptr;
    av_log_set_level(AV_LOG_QUIET);
    const std::vector<Case> cases = AllCases(onlyFormat);
    inputGuard = GuardedRegion();
    outputGuard = GuardedRegion();
    std::memset(inputGuard - kRegionBytes, 0x5A, kRegionBytes);
    std::vector<Progress*> slots;
    for (int w = 0; w < workers; ++w)
        slots.push_back(static_cast<Progress*>(mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE,
                                                    MAP_SHARED | MAP_ANONYMOUS, -1, 0)));

    const int64_t total = static_cast<int64_t>(cases.size());
    const int64_t chunk = (total + workers - 1) / workers;
    std::map<pid_t, int> running;
    std::vector<int64_t> ends(static_cast<size_t>(workers));
    auto start = [&](int w, int64_t from) {
        progress = slots[static_cast<size_t>(w)];
        progress->current = from;
        progress->kind = kOk;
        progress->overreads = 0;
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) RunWorker(cases, from, ends[static_cast<size_t>(w)]);
        running[pid] = w;
    };
    for (int w = 0; w < workers; ++w) {
        const int64_t from = std::min(total, w * chunk);
        ends[static_cast<size_t>(w)] = std::min(total, from + chunk);
        start(w, from);
    }
    int64_t counts[5] = {};
    while (!running.empty()) {
        int status = 0;
        const pid_t pid = wait(&status);
        if (pid < 0) break;
        const int w = running[pid];
        running.erase(pid);
        counts[kOverread] += slots[static_cast<size_t>(w)]->overreads;
        slots[static_cast<size_t>(w)]->overreads = 0;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
        Progress* slot = slots[static_cast<size_t>(w)];
        const int kind = slot->kind == kOk ? kSignal : slot->kind;
        const Case& c = cases[static_cast<size_t>(slot->current)];
        ++counts[kind];
        std::printf("%s %s %dx%d -> code %d %dx%d flags 0x%x\n", kKindNames[kind],
                    av_get_pix_fmt_name(static_cast<AVPixelFormat>(c.inFormat)), c.inW, c.inH,
                    c.outCode, c.outW, c.outH, static_cast<unsigned>(c.flags));
        std::fflush(stdout);
        if (slot->current + 1 < ends[static_cast<size_t>(w)]) start(w, slot->current + 1);
    }
    std::printf("cases %lld crash %lld overread %lld overwrite %lld signal %lld\n",
                static_cast<long long>(total), static_cast<long long>(counts[kCrash]),
                static_cast<long long>(counts[kOverread]), static_cast<long long>(counts[kOverwrite]),
                static_cast<long long>(counts[kSignal]));
    return counts[kCrash] + counts[kOverread] + counts[kOverwrite] + counts[kSignal] ? 1 : 0;
}
