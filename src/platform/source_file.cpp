#include "platform/source_file.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>

#include <new>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace framebridge {
namespace Platform {

namespace {

const char* WithoutFileScheme(const char* path) {
    return std::strncmp(path, "file:", 5) == 0 ? path + 5 : path;
}

}  // namespace

#if defined(_WIN32)

PathKind ClassifyPath(const char* path) {
    // UTF-8, as FFmpeg takes a path on Windows.
    const char* name = WithoutFileScheme(path);
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (length <= 0) return PathKind::Missing;
    wchar_t* wide = new (std::nothrow) wchar_t[static_cast<size_t>(length)];
    if (!wide) return PathKind::Missing;
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, length);
    const DWORD attributes = GetFileAttributesW(wide);
    delete[] wide;
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::NotAFile : PathKind::RegularFile;
}

StreamFile::~StreamFile() {}

bool StreamFile::Open(const char*, int* error) {
    *error = ENOSYS;
    return false;
}

int StreamFile::Read(uint8_t*, int, int) { return kFailed; }

#else

PathKind ClassifyPath(const char* path) {
    struct stat status;
    if (stat(WithoutFileScheme(path), &status) != 0) return PathKind::Missing;
    if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) return PathKind::RegularFile;
    if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) return PathKind::Stream;
    return PathKind::NotAFile;
}

StreamFile::~StreamFile() {
    if (descriptor_ >= 0) close(descriptor_);
}

bool StreamFile::Open(const char* path, int* error) {
    // Non-blocking: a FIFO without a writer opens at once instead of waiting
    // for one.
    descriptor_ = open(WithoutFileScheme(path), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor_ < 0) *error = errno;
    return descriptor_ >= 0;
}

int StreamFile::Read(uint8_t* buffer, int size, int waitMs) {
    // A FIFO that never had a writer reads as ended but does not poll as
    // hung up (Linux), so the poll tells "no writer yet" from "writer gone".
    pollfd waiting{descriptor_, POLLIN, 0};
    const int ready = poll(&waiting, 1, waitMs);
    if (ready == 0) return kNothingYet;
    if (ready < 0) return errno == EINTR ? kNothingYet : kFailed;
    if (!(waiting.revents & (POLLIN | POLLHUP | POLLERR))) return kNothingYet;
    const ssize_t got = read(descriptor_, buffer, static_cast<size_t>(size));
    if (got > 0) return static_cast<int>(got);
    if (got == 0) return kEnd;
    return errno == EAGAIN || errno == EINTR ? kNothingYet : kFailed;
}

#endif

}  // namespace Platform
}  // namespace framebridge
