// Test helper: the video packets of a file, read with libavformat directly
// (independent of the library's own reader).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MediaPacket {
    std::vector<uint8_t> bytes;
    int64_t dts = 0;
    int64_t pts = 0;
    bool keyframe = false;
};

struct MediaFile {
    std::vector<MediaPacket> packets;
    std::vector<uint8_t> extradata;
    int codecId = 0;
};

// Reads every packet of the first video stream. `forcedFormat` names a
// demuxer when the file's own name does not tell it (e.g. "mjpeg").
MediaFile ReadMediaFile(const std::string& path, const char* forcedFormat = nullptr);

std::string FixturePath(const std::string& name);
// A fixture's name as a GoogleTest parameter name ("a.mp4" -> "a_mp4").
std::string TestNameOf(const std::string& fixture);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
