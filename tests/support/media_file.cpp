/*
 * Demuxes a whole file into memory with libavformat and holds the small path, name and byte
 * helpers for fixtures. ReadMediaFile opens, probes, picks one video stream, then copies its
 * set-up bytes and packets, so the result outlives the demuxer. Failures to open, probe or find a
 * stream are thrown as exceptions.
 */
#include "media_file.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern "C" {
#include <libavformat/avformat.h>
}

std::string FixturePath(const std::string& name) { return std::string(FIXTURE_DIR) + "/" + name; }

std::string TestNameOf(const std::string& fixture) {
    std::string name = fixture;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    // Different fixtures can end up with the same name: "a-b.mp4" and "a_b.mp4" both give
    // "a_b_mp4". GoogleTest wants parameter names to be unique within a suite.
    return name;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

MediaFile ReadMediaFile(const std::string& path, const char* forcedFormat) {
    AVFormatContext* format = nullptr;
    // An unknown format name gives null here, which makes libavformat detect the format just as if
    // none had been forced.
    const AVInputFormat* input = forcedFormat ? av_find_input_format(forcedFormat) : nullptr;
    // On failure this call frees the context itself, so only the later error paths have to close
    // it.
    if (avformat_open_input(&format, path.c_str(), input, nullptr) < 0)
        throw std::runtime_error("cannot open " + path);
    MediaFile file;
    if (avformat_find_stream_info(format, nullptr) < 0) {
        avformat_close_input(&format);
        throw std::runtime_error("cannot probe " + path);
    }
    // This takes the stream libavformat ranks best, which need not be the first video stream in
    // the file.
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) {
        avformat_close_input(&format);
        throw std::runtime_error("no video stream in " + path);
    }
    const AVCodecParameters* parameters = format->streams[stream]->codecpar;
    file.codecId = parameters->codec_id;
    file.extradata.assign(parameters->extradata, parameters->extradata + parameters->extradata_size);
    AVPacket* packet = av_packet_alloc();
    // A negative result ends the loop for a read error as well as at the end of the file, so a
    // damaged file can give a shorter list without an exception.
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream) {
            MediaPacket copy;
            // The bytes must be copied before the unref below, which releases the packet's data.
            copy.bytes.assign(packet->data, packet->data + packet->size);
            copy.dts = packet->dts;
            copy.pts = packet->pts;
            copy.keyframe = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            file.packets.push_back(std::move(copy));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return file;
}
