// The reader's limits before probing. FFmpeg's probing decoders size
// their tables from the parameter sets before their own max_pixels check, so
// a tiny file declaring a huge picture costs hundreds of megabytes while it
// is probed. A local file or memory block (which can be read twice) is first
// read by a separate demuxer, without any decoder, and the first packets of
// its first video stream are shown to the picture-size guard and measured
// against the packet limit (FFmpeg's NAL splitter costs gigabytes on a
// large packet dense with start codes).
#pragma once

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

namespace framebridge {

struct MemorySource;

// What the limits make of a stream: a picture above max_pixels and a packet
// (or set-up bytes) above max_packet_bytes are told apart, since a host
// sizes them differently.
enum class LimitVerdict { Within, PictureTooLarge, PacketTooLarge, NotScouted };

// Whether the stream's parameters declare a picture above maxPixels or
// set-up bytes above maxPacketBytes; 0 = no limit for either.
LimitVerdict ParametersWithinLimits(const AVCodecParameters* parameters, int64_t maxPixels,
                                    int32_t maxPacketBytes);

// Whether the container or the first packets declare a picture above
// maxPixels, or a first packet (or the set-up bytes) is larger than
// maxPacketBytes; 0 = no limit for either. `source` is the block to read
// (null for a path); `options` (copied) are the open's whitelists;
// `interrupt` the reader's deadline. NotScouted when the scout could not
// open the source.
LimitVerdict ScoutWithinLimits(const char* path, const MemorySource* source,
                               const AVDictionary* options, const AVIOInterruptCB& interrupt,
                               int64_t maxPixels, int32_t maxPacketBytes);

}  // namespace framebridge
