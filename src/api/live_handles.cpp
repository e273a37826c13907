/*
 * Keeps the open handles of a family in a vector behind one mutex, so that acting on a handle and
 * taking it out exclude each other. An opened handle is added, WithOpen looks it up and acts under
 * the lock, and Remove has to return before the object may be released. The two family records
 * share one set of fork hooks.
 */
#include "api/live_handles.h"

#include <algorithm>
#include <new>

#include "platform/platform.h"

namespace framebridge {
namespace Api {

LiveHandles::LiveHandles() {
    // The first record made installs the handlers for both.
    static const bool installed = [] {
        // The static initializer runs once even if both records are first made on different
        // threads.
        Platform::RunAroundFork(LockAll, UnlockAll, UnlockAll);
        return true;
    }();
    static_cast<void>(installed);
}

LiveHandles& LiveHandles::Videos() {
    static LiveHandles videos;
    return videos;
}

LiveHandles& LiveHandles::Readers() {
    static LiveHandles readers;
    return readers;
}

void LiveHandles::LockAll() {
    // Videos before readers, and released in reverse; other code that needs both locks must keep
    // this order or risk a deadlock.
    Videos().lock_.lock();
    Readers().lock_.lock();
}

void LiveHandles::UnlockAll() {
    Readers().lock_.unlock();
    Videos().lock_.unlock();
}

bool LiveHandles::Add(void* handle) {
    std::lock_guard<std::mutex> guard(lock_);
    try {
        // Duplicates are not looked for: a handle added twice needs two Remove calls.
        open_.push_back(Entry{handle});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool LiveHandles::WithOpen(void* handle, void (*act)(void* handle)) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = std::find_if(open_.begin(), open_.end(),
                                    [&](const Entry& entry) { return entry.handle == handle; });
    if (found == open_.end()) return false;
    // The mutex is not recursive, so `act` must not call back into this record.
    act(handle);
    return true;
}

void LiveHandles::Remove(void* handle) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = std::find_if(open_.begin(), open_.end(),
                                    [&](const Entry& entry) { return entry.handle == handle; });
    // An unknown handle is ignored. Otherwise the last entry fills the gap, so order is not kept:
    // removing A from A, B, C leaves C, B.
    if (found == open_.end()) return;
    *found = open_.back();
    open_.pop_back();
}

}  // namespace Api
}  // namespace framebridge
