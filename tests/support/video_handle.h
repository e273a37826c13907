// Test helper: a video handle that is always closed.
#pragma once

#include "framebridge.h"

struct VideoHandle {
    void* value = nullptr;
    VideoHandle() = default;
    VideoHandle(const VideoHandle&) = delete;
    VideoHandle& operator=(const VideoHandle&) = delete;
    ~VideoHandle() { fbVideoClose(value); }
};
