// The reader opened with a picture limit. The reader's settings have no
// public open yet, so this one file reaches the reader's own open, which is
// why the program links the library's objects rather than the shared
// library.
#pragma once

#include <cstdint>

// As avpOpen, with pictures above maxPixels refused while probing (-6).
int32_t OpenReaderWithPictureLimit(const char* path, int64_t maxPixels, void** handle);
