// Test helper: checksums of images the way ffmpeg's framemd5 computes them
// (planes packed at alignment 1, then MD5).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string Md5Hex(const uint8_t* bytes, size_t size);

// Packs the planes of an image described by pointers and line sizes.
std::vector<uint8_t> PackImage(uint8_t* const planes[8], const int32_t lineSizes[8],
                               int pixelFormat, int width, int height);

// Bytes of an image packed at alignment 1 (no +64).
size_t PackedImageSize(int pixelFormat, int width, int height);

// MD5 of a decoder's current frame (GetDecoderBackBufferUnsafe), packed as
// framemd5 packs it; a failing call is reported as a test failure.
std::string CurrentFrameMd5(void** decoder);
