// Test helper: the decompression bombs the limit tests share, each made from
// the first packets of a tiny fixture, and a decoding run under a limit.
#pragma once

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bomb_stream.h"
#include "framebridge.h"
#include "media_file.h"

namespace BombCases {

constexpr int64_t kLimit = 1920 * 1080;
// Packets kept from each fixture: the first picture and a few more.
constexpr size_t kPackets = 4;

struct BombStream {
    int32_t codecCode;
    std::vector<uint8_t> extradata;
    std::vector<std::vector<uint8_t>> packets;
};

struct Case {
    const char* name;
    // The bomb, or with `bomb` false the same bytes unchanged.
    std::function<BombStream(bool bomb)> make;
};

// Named in test listings by its name, not its bytes.
inline void PrintTo(const Case& bomb, std::ostream* out) { *out << bomb.name; }

inline BombStream FirstPackets(const char* fixture, int32_t codecCode) {
    const MediaFile file = ReadMediaFile(FixturePath(fixture));
    BombStream stream{codecCode, file.extradata, {}};
    for (size_t i = 0; i < file.packets.size() && i < kPackets; ++i)
        stream.packets.push_back(file.packets[i].bytes);
    return stream;
}

// H.264 or HEVC with every SPS (packets and set-up bytes) declaring 16000².
inline BombStream ParameterSetBomb(const char* fixture, int32_t codecCode, bool hevc, bool bomb) {
    BombStream stream = FirstPackets(fixture, codecCode);
    if (!bomb) return stream;
    bool rewritten = false;
    for (auto& packet : stream.packets) rewritten |= Bomb::DeclareSize(packet, hevc, 16000, 16000);
    if (!stream.extradata.empty()) Bomb::DeclareSize(stream.extradata, hevc, 16000, 16000);
    EXPECT_TRUE(rewritten) << fixture;
    return stream;
}

// The same, with the parameter sets moved out of the packets into the
// set-up bytes.
inline BombStream ExtradataBomb(bool bomb) {
    BombStream stream = ParameterSetBomb("h264_bframes.h264", FB_CODEC_H264, false, bomb);
    stream.extradata = Bomb::ParameterSets(stream.packets.front(), false);
    for (auto& packet : stream.packets) packet = Bomb::WithoutParameterSets(packet, false);
    return stream;
}

inline std::vector<Case> All() {
    return {
        {"H264InPackets", [](bool b) { return ParameterSetBomb("h264_bframes.h264", FB_CODEC_H264, false, b); }},
        {"H264InSetUpBytes", [](bool b) { return ExtradataBomb(b); }},
        {"HevcInPackets", [](bool b) { return ParameterSetBomb("hevc_bframes.hevc", FB_CODEC_HEVC, true, b); }},
        {"Mjpeg",
         [](bool b) {
             BombStream stream = FirstPackets("mjpeg_full420.avi", FB_CODEC_MJPEG);
             if (!b) return stream;
             // FFmpeg refuses a JPEG picture of more than 256 pixels per packet
             // byte itself: trailing bytes lift the packet above that.
             for (auto& packet : stream.packets) {
                 EXPECT_TRUE(Bomb::DeclareJpegSize(packet, 2048, 2048));
                 packet.resize(packet.size() + 16384, 0);
             }
             return stream;
         }},
        {"Mpeg4",
         [](bool b) {
             BombStream stream = FirstPackets("mpeg4_bframes.avi", FB_CODEC_MPEG4);
             if (!b) return stream;
             bool rewritten = Bomb::DeclareMpeg4Size(stream.extradata, 2048, 2048);
             for (auto& packet : stream.packets) rewritten |= Bomb::DeclareMpeg4Size(packet, 2048, 2048);
             EXPECT_TRUE(rewritten);
             return stream;
         }},
    };
}

// Opens a decoder with the limit, sends every packet (receiving frames as
// it goes) and answers the first failure of the open or of a send, or 0.
inline int32_t Run(const BombStream& stream, int64_t maxPixels) {
    void* decoder = nullptr;
    if (CreateEX(&decoder, stream.codecCode) != 0) return -100;
    int32_t result = SetDecoderLimits(&decoder, maxPixels, 0);
    if (result == 0)
        result = SetExtradataBuffer(&decoder, stream.extradata.empty() ? nullptr : stream.extradata.data(),
                                    static_cast<int32_t>(stream.extradata.size()));
    for (size_t i = 0; result == 0 && i < stream.packets.size(); ++i) {
        const auto& packet = stream.packets[i];
        while ((result = SendPacket(&decoder, packet.data(), static_cast<int32_t>(packet.size()))) ==
               FB_DECODE_AGAIN)
            while (ReceiveFrame(&decoder) == 0) {
            }
        while (result == 0 && ReceiveFrame(&decoder) == 0) {
        }
    }
    FreeDecoder(&decoder);
    return result;
}

// The H.264 bomb as a raw stream file in the test's temporary folder.
inline std::string WriteH264BombFile(const std::string& name) {
    const BombStream bomb = ParameterSetBomb("h264_bframes.h264", FB_CODEC_H264, false, true);
    const std::string path = testing::TempDir() + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr) << path;
    if (!file) return path;
    for (const auto& packet : bomb.packets) std::fwrite(packet.data(), 1, packet.size(), file);
    std::fclose(file);
    return path;
}

}  // namespace BombCases
