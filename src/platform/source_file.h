// What a local path names, and the non-blocking reads of a pipe or device:
// a pipe without a writer blocks a plain open, and a writer that stalls
// blocks a plain read, past any deadline.
#pragma once

#include <cstdint>

namespace framebridge {
namespace Platform {

enum class PathKind {
    Missing,      // nothing there, or it cannot be examined: the open says why
    RegularFile,  // a file (or a block device): it has a size and can seek
    Stream,       // a FIFO or a character device: bytes come when they come
    NotAFile,     // a directory or a socket: there is nothing to read
};

// What `path` (a plain path, or a "file:" URL) names. On Windows only files
// and directories are told apart.
PathKind ClassifyPath(const char* path);

// A pipe or device opened for reading without blocking; closed with the
// object. Only on POSIX systems: on Windows Open always fails.
class StreamFile {
public:
    // What a read gives besides bytes.
    static constexpr int kEnd = 0;
    static constexpr int kNothingYet = -1;
    static constexpr int kFailed = -2;

    StreamFile() = default;
    ~StreamFile();
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;

    // Opens `path` for reading at once, writer or not. False on failure,
    // with the system's error number in *error.
    bool Open(const char* path, int* error);
    bool IsOpen() const { return descriptor_ >= 0; }

    // Waits at most `waitMs` for bytes, then copies up to `size` of them:
    // the count, kEnd once a writer has come and gone (or the device ended),
    // kNothingYet when none came in time (no writer yet included), kFailed
    // on an error.
    int Read(uint8_t* buffer, int size, int waitMs);

private:
    int descriptor_ = -1;
};

}  // namespace Platform
}  // namespace framebridge
