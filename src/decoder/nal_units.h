// What the first bytes of H.264 and HEVC NAL units say about a picture,
// read without decoding: whether anything may refer to it, where a stream
// starts, and how the encoder split its pictures for threads. Every reader
// stays inside the bytes it is given and answers "unknown" rather than guess.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace framebridge {

// How a stream's packets frame their NAL units: start codes (Annex B,
// lengthSize 0) or big-endian lengths of 1 to 4 bytes, as the set-up bytes
// of MP4 and Matroska (avcC, hvcC) state.
struct NalFraming {
    int lengthSize = 0;
};

NalFraming FramingOf(AVCodecID codec, const uint8_t* extradata, size_t size);

// Calls visit(nal, size) for each NAL unit (header included) until it
// returns false.
template <typename Visit>
void ForEachNal(const uint8_t* data, size_t size, NalFraming framing, Visit visit);

// The picture of one packet as its first slice's NAL header gives it.
struct NalPicture {
    bool known = false;
    int type = -1;          // nal_unit_type
    int temporalId = 0;     // HEVC's TemporalId; 0 for H.264
    bool reference = true;  // H.264 nal_ref_idc != 0; HEVC not a sub-layer non-reference type
    int slices = 0;         // slice NAL units in the packet
};

NalPicture DescribePicture(AVCodecID codec, const uint8_t* data, size_t size, NalFraming framing);

// HEVC: true for a stream that starts on a CRA or BLA picture, whose
// leading (RASL) pictures the decoder drops.
bool HevcStartDropsLeadingPictures(const NalPicture& first);

// What the parameter sets in the set-up bytes or a packet declare.
struct ParameterSets {
    int maxSubLayers = 0;        // HEVC sps_max_sub_layers_minus1 + 1; 0 unknown
    bool sliceParallel = false;  // HEVC: wavefront (entropy coding sync) or tiles
    bool pictureSetsSeen = false;
};

// Adds what the NAL units in `data` declare (SPS, PPS) to `sets`.
void LearnParameterSets(AVCodecID codec, const uint8_t* data, size_t size, NalFraming framing,
                        ParameterSets* sets);
// The same for set-up bytes in avcC/hvcC form or in Annex B.
void LearnParameterSetsFromExtradata(AVCodecID codec, const uint8_t* extradata, size_t size,
                                     ParameterSets* sets);

// The kind of decoding threads that shortens one picture's decoding for
// this stream when a host asks for threads: slice threads where the HEVC
// encoder cut its pictures for them (wavefront or tiles), else frame threads
// where the decoder has them, as FFmpeg's default type chooses (one picture
// per thread, which is what single-slice H.264 gains from).
int ThreadTypeFor(AVCodecID codec, const uint8_t* extradata, size_t size);

// ---- template ---------------------------------------------------------------

template <typename Visit>
void ForEachNal(const uint8_t* data, size_t size, NalFraming framing, Visit visit) {
    if (!data) return;
    if (framing.lengthSize > 0) {
        const size_t lengthSize = static_cast<size_t>(framing.lengthSize);
        size_t at = 0;
        while (size - at >= lengthSize) {
            size_t length = 0;
            for (size_t k = 0; k < lengthSize; ++k) length = (length << 8) | data[at + k];
            at += lengthSize;
            if (length == 0 || length > size - at) return;
            if (!visit(data + at, length)) return;
            at += length;
        }
        return;
    }
    // Annex B: a unit runs from after one start code to the next.
    size_t begin = SIZE_MAX;
    size_t at = 0;
    while (at + 3 <= size) {
        if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1) {
            if (begin != SIZE_MAX) {
                size_t end = at;
                while (end > begin && data[end - 1] == 0) --end;  // a 4-byte code's zero
                if (end > begin && !visit(data + begin, end - begin)) return;
            }
            at += 3;
            begin = at;
        } else {
            ++at;
        }
    }
    if (begin == SIZE_MAX) return;
    size_t end = size;
    while (end > begin && data[end - 1] == 0) --end;
    if (end > begin) visit(data + begin, end - begin);
}

}  // namespace framebridge
