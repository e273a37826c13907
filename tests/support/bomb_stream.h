// Test helper: small streams that declare a huge picture (decompression
// bombs), made by rewriting the picture size in a tiny real stream's
// parameter sets or frame headers. The rest of each stream is left as it was.
#pragma once

#include <cstdint>
#include <vector>

namespace Bomb {

// Rewrites every SPS of an Annex B buffer (H.264 when `hevc` is false) to
// declare width x height (multiples of 16); false when none was found or
// one could not be read.
bool DeclareSize(std::vector<uint8_t>& annexB, bool hevc, int width, int height);

// The parameter-set NAL units (H.264 SPS/PPS, HEVC VPS/SPS/PPS) of an Annex B
// buffer, and the buffer without them.
std::vector<uint8_t> ParameterSets(const std::vector<uint8_t>& annexB, bool hevc);
std::vector<uint8_t> WithoutParameterSets(const std::vector<uint8_t>& annexB, bool hevc);

// Rewrites every JPEG frame header (SOFn) to declare width x height.
bool DeclareJpegSize(std::vector<uint8_t>& jpeg, int width, int height);

// Rewrites every MPEG-4 Part 2 VOL header (rectangular shape) to declare
// width x height (each below 8192).
bool DeclareMpeg4Size(std::vector<uint8_t>& bytes, int width, int height);

}  // namespace Bomb
