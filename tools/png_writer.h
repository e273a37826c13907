// PNG files through libavcodec's encoder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common.h"

// Writes PNG files, keeping libavcodec's encoder open from one picture to
// the next of the same size and layout: a run of frames opens it once.
class PngWriter {
public:
    PngWriter();
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // Writes a packed image (rows of `stride` bytes) as PNG. `format` tells
    // the byte order; RGB and RGBA orders other than rgb24 / rgba are
    // reordered for PNG, gray is written as is. On failure returns false
    // with `error` set.
    bool Write(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
               int32_t stride, const OutputFormat& format, std::string& error);

private:
    struct Encoder;
    std::unique_ptr<Encoder> encoder_;
    std::vector<uint8_t> packed_;  // the reordered copy
};

// One picture through a PngWriter of its own.
bool WritePng(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
              int32_t stride, const OutputFormat& format, std::string& error);

// Writes bytes to a file; false with `error` set on failure.
bool WriteBytes(const std::string& path, const uint8_t* bytes, size_t size, std::string& error);

// Bytes per pixel of an RGB, RGBA or gray format.
int32_t ChannelsOf(const OutputFormat& format);
// The file extension of an image in `format`: "yuv" (raw planes) or "png".
const char* ImageExtension(const OutputFormat& format);
// Writes a delivered width x height image: a YUV format's first
// `imageBytes` bytes as they are, any other format as PNG.
bool WriteImage(PngWriter& png, const std::string& path, const uint8_t* image, size_t imageBytes,
                int32_t width, int32_t height, const OutputFormat& format, std::string& error);
