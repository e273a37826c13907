/*
 * Builds a block of readable memory with an inaccessible page on either side, so that stepping
 * outside it faults at once. The constructor reserves everything in one piece and then closes the
 * two outer pages; the small functions above it hide the differences between Windows and POSIX.
 * Members are set only after every step succeeds.
 */
#include "guard_page.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

size_t PageBytes() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

uint8_t* Reserve(size_t bytes) {
#ifdef _WIN32
    return static_cast<uint8_t*>(
        VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
#else
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : static_cast<uint8_t*>(pages);
#endif
}

bool Forbid(uint8_t* page, size_t bytes) {
#ifdef _WIN32
    DWORD previous;
    return VirtualProtect(page, bytes, PAGE_NOACCESS, &previous) != 0;
#else
    return mprotect(page, bytes, PROT_NONE) == 0;
#endif
}

void Release(uint8_t* base, size_t bytes) {
#ifdef _WIN32
    (void)bytes;
    VirtualFree(base, 0, MEM_RELEASE);
#else
    munmap(base, bytes);
#endif
}

}  // namespace

GuardedRegion::GuardedRegion(size_t capacity) {
    const size_t page = PageBytes();
    // Rounds up to whole pages, since protection works by page: with 4096-byte pages, 5000 becomes
    // 8192 and the total 16384.
    const size_t usable = (capacity + page - 1) / page * page;
    const size_t total = usable + 2 * page;
    uint8_t* base = Reserve(total);
    if (!base) return;
    if (!Forbid(base, page) || !Forbid(base + page + usable, page)) {
        Release(base, total);
        return;
    }
    base_ = base;
    totalBytes_ = total;
    usable_ = base + page;
    usableBytes_ = usable;
}

GuardedRegion::~GuardedRegion() {
    if (base_) Release(base_, totalBytes_);
}
