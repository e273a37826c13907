#include "stop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "framebridge.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace Stop {

namespace {

using Clock = std::chrono::steady_clock;

// Set by the signal handler: only a lock-free atomic may be touched there.
std::atomic<int> g_interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

// The run limit, read between packets without a lock: the end, then
// whether there is one (published after the end).
std::atomic<Clock::rep> g_end{0};
std::atomic<bool> g_limited{false};

std::mutex g_mutex;  // guards everything below
std::condition_variable g_wake;
void* g_reader = nullptr;
bool g_readerInterrupted = false;
void* g_video = nullptr;
bool g_videoInterrupted = false;
bool g_quit = false;
std::thread g_watcher;

bool LimitPassed() {
    return g_limited.load(std::memory_order_acquire) &&
           Clock::now().time_since_epoch().count() >= g_end.load(std::memory_order_relaxed);
}

void InterruptAttachedLocked() {
    if (g_reader && !g_readerInterrupted) {
        avpInterrupt(g_reader);
        g_readerInterrupted = true;
    }
    if (g_video && !g_videoInterrupted) {
        fbVideoInterrupt(g_video);
        g_videoInterrupted = true;
    }
}

// Polls the flag the handler sets (nothing a handler may call can wake a
// condition variable), and the run limit.
void Watch() {
    std::unique_lock<std::mutex> lock(g_mutex);
    while (!g_quit) {
        if (g_interrupts.load() > 0 || LimitPassed()) InterruptAttachedLocked();
        g_wake.wait_for(lock, std::chrono::milliseconds(20));
    }
}

const char kForced[] = "\nframebridge: interrupted again: stopping at once\n";

#if defined(_WIN32)
// Runs on a thread of its own, so it may take locks; the second Ctrl-C ends
// the process as the default handler would.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (g_interrupts.fetch_add(1) > 0) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), kForced, sizeof kForced - 1, &written, nullptr);
        ExitProcess(130);
    }
    return TRUE;
}
#else
void OnSignal(int) {
    // A second Ctrl-C does not wait for a read or an open to give up.
    if (g_interrupts.fetch_add(1) > 0) {
        const ssize_t ignored = write(STDERR_FILENO, kForced, sizeof kForced - 1);
        (void)ignored;
        _exit(130);
    }
}
#endif

}  // namespace

Guard::Guard() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Restarted system calls: FFmpeg's reads wake up through avpInterrupt.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
#endif
    g_watcher = std::thread(Watch);
}

Guard::~Guard() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_quit = true;
    }
    g_wake.notify_all();
    g_watcher.join();
}

void SetRunLimit(double seconds) {
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
    g_end.store(end.time_since_epoch().count(), std::memory_order_relaxed);
    g_limited.store(seconds > 0, std::memory_order_release);
}

bool Interrupted() { return g_interrupts.load() > 0; }

bool Requested() { return Interrupted() || LimitPassed(); }

void Attach(void* reader) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_reader = reader;
    g_readerInterrupted = false;
    if (g_interrupts.load() > 0 || LimitPassed()) InterruptAttachedLocked();
}

void Detach(void* reader) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_reader == reader) g_reader = nullptr;
}

void AttachVideo(void* video) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_video = video;
    g_videoInterrupted = false;
    if (g_interrupts.load() > 0 || LimitPassed()) InterruptAttachedLocked();
}

void DetachVideo(void* video) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_video == video) g_video = nullptr;
}

void Sleep(double seconds) {
    const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(seconds));
    while (!Requested() && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace Stop
