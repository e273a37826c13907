// Test helper: host buffers that sit right against memory no one may touch,
// so a write or read one byte outside them faults at once.
#pragma once

#include <cstddef>
#include <cstdint>

// Reserves room for a buffer of up to `capacity` bytes between two
// inaccessible pages. The buffer is placed either so that its last byte is
// the last accessible one (EndingAtGuard) or so that its first byte is the
// first accessible one (StartingAfterGuard). mmap/mprotect on Linux,
// VirtualAlloc/VirtualProtect on Windows.
class GuardedRegion {
public:
    explicit GuardedRegion(size_t capacity);
    ~GuardedRegion();
    GuardedRegion(const GuardedRegion&) = delete;
    GuardedRegion& operator=(const GuardedRegion&) = delete;

    // False when the pages could not be had or protected.
    bool IsReady() const { return base_ != nullptr; }
    // `size` bytes (at most the capacity) whose end touches the rear guard.
    uint8_t* EndingAtGuard(size_t size) const { return usable_ + usableBytes_ - size; }
    // The buffer whose first byte touches the front guard.
    uint8_t* StartingAfterGuard() const { return usable_; }

private:
    uint8_t* base_ = nullptr;
    size_t totalBytes_ = 0;
    uint8_t* usable_ = nullptr;
    size_t usableBytes_ = 0;
};
