/*
 * Reads the headers of H.264 and HEVC NAL units, and a few HEVC parameter-set fields, straight
 * from their bytes. FramingOf tells from the set-up bytes how units are delimited, and that result
 * steers the ForEachNal walks behind DescribePicture and LearnParameterSets. Both routes to
 * parameter sets, packets and set-up bytes, end in LearnHevcUnit, which adds to a ParameterSets
 * the caller owns, so findings accumulate over calls. ThreadTypeFor runs the set-up route on a
 * fresh ParameterSets to choose the thread type.
 */
#include "decoder/nal_units.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace framebridge {

namespace {

constexpr int kHevcBlaWithLeading = 16;
constexpr int kHevcBlaNoLeading = 18;
constexpr int kHevcCra = 21;
constexpr int kHevcFirstNonVcl = 32;
constexpr int kHevcSps = 33;
constexpr int kHevcPps = 34;

// Reads bits of a NAL unit's payload, passing over the emulation-prevention
// bytes as it goes (no copy: a container of plain bytes would be exported
// from the shared library); past the end every read gives zeros and sets
// `failed`.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t Bits(int count) {
        uint32_t value = 0;
        for (int k = 0; k < count; ++k) value = (value << 1) | Bit();
        return value;
    }
    uint32_t Bit() {
        // A new byte is loaded only at bit 0. At the end of the data bit_ stays 0, so each later
        // read fails here as well.
        if (bit_ == 0 && !NextByte()) {
            failed = true;
            return 0;
        }
        const uint32_t value = (current_ >> (7 - bit_)) & 1;
        bit_ = (bit_ + 1) % 8;
        return value;
    }
    // Counts the zeros before the first 1, then reads that many bits more: 00101 has two zeros, so
    // (4 - 1) + 01b gives 4. 32 or more zeros count as failure, which also keeps the shift below
    // 32 bits.
    uint32_t Unsigned() {  // ue(v)
        int leading = 0;
        while (!failed && Bit() == 0 && leading < 32) ++leading;
        if (leading >= 32) failed = true;
        if (failed) return 0;
        return ((1u << leading) - 1) + Bits(leading);
    }
    // Signed and unsigned codes have the same bit length, so reading one as unsigned leaves the
    // position right.
    void Signed() { Unsigned(); }  // se(v): only passed over here
    bool failed = false;

private:
    bool NextByte() {
        // After two zero bytes a 3 is padding rather than payload: 00 00 03 01 is read as 00 00
        // 01. The zero count restarts, so the bytes that follow are judged afresh.
        if (at_ < size_ && zeros_ >= 2 && data_[at_] == 3) {
            zeros_ = 0;
            ++at_;
        }
        if (at_ >= size_) return false;
        current_ = data_[at_++];
        zeros_ = current_ == 0 ? zeros_ + 1 : 0;
        return true;
    }
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    int zeros_ = 0;
    int bit_ = 0;
    uint8_t current_ = 0;
};

void LearnHevcUnit(const uint8_t* nal, size_t size, ParameterSets* sets) {
    // Two header bytes and one payload byte are the least that the reads below need.
    if (size < 3) return;
    const int type = (nal[0] >> 1) & 0x3f;
    if (type == kHevcSps) {
        // sps_video_parameter_set_id u(4), sps_max_sub_layers_minus1 u(3)
        const int layers = ((nal[2] >> 1) & 7) + 1;
        // The largest count wins when several SPS are seen. For example, nal[2] = 0x05 holds 2 in
        // its three bits, so layers is 3.
        if (layers > sets->maxSubLayers) sets->maxSubLayers = layers;
        return;
    }
    if (type != kHevcPps) return;
    // The two flags wanted sit behind variable-length fields, so every earlier field must be read
    // in this exact order to reach them.
    BitReader bits(nal + 2, size - 2);
    bits.Unsigned();                  // pps_pic_parameter_set_id
    bits.Unsigned();                  // pps_seq_parameter_set_id
    bits.Bits(2);                     // dependent_slice_segments_enabled, output_flag_present
    bits.Bits(3);                     // num_extra_slice_header_bits
    bits.Bits(2);                     // sign_data_hiding, cabac_init_present
    bits.Unsigned();                  // num_ref_idx_l0_default_active_minus1
    bits.Unsigned();                  // num_ref_idx_l1_default_active_minus1
    bits.Signed();                    // init_qp_minus26
    bits.Bits(2);                     // constrained_intra_pred, transform_skip_enabled
    if (bits.Bit()) bits.Unsigned();  // cu_qp_delta_enabled: diff_cu_qp_delta_depth
    bits.Signed();                    // pps_cb_qp_offset
    bits.Signed();                    // pps_cr_qp_offset
    bits.Bits(4);  // slice_chroma_qp_offsets_present, weighted_pred, weighted_bipred,
                   // transquant_bypass_enabled
    const bool tiles = bits.Bit();
    const bool wavefront = bits.Bit();
    // A PPS cut short before the flags would yield zeros, so it leaves the sets untouched.
    if (bits.failed) return;
    sets->pictureSetsSeen = true;
    // Once set, the flag stays set: one PPS with tiles or wavefront is enough.
    if (tiles || wavefront) sets->sliceParallel = true;
}

}  // namespace

NalFraming FramingOf(AVCodecID codec, const uint8_t* extradata, size_t size) {
    NalFraming framing;
    // A first byte of 1 marks the avcC or hvcC form; anything else keeps lengthSize 0, meaning
    // start codes.
    if (!extradata || size == 0 || extradata[0] != 1) return framing;
    // The low two bits store the length size less one, so 0xFF gives 3 + 1 = 4 bytes.
    if (codec == AV_CODEC_ID_H264 && size >= 7) framing.lengthSize = (extradata[4] & 3) + 1;
    if (codec == AV_CODEC_ID_HEVC && size >= 23) framing.lengthSize = (extradata[21] & 3) + 1;
    return framing;
}

NalPicture DescribePicture(AVCodecID codec, const uint8_t* data, size_t size, NalFraming framing) {
    NalPicture picture;
    // ForEachNal passes no empty unit, so nal[0] is readable. The visitor returns true throughout,
    // so the walk goes on past the first slice and counts the rest.
    ForEachNal(data, size, framing, [&](const uint8_t* nal, size_t length) {
        if (codec == AV_CODEC_ID_H264) {
            const int type = nal[0] & 0x1f;
            if (type != 1 && type != 5) return true;  // not a slice
            if (!picture.known) {
                picture.known = true;
                picture.type = type;
                // 0x65 gives type 5 with nal_ref_idc 3, a reference; 0x01 gives type 1 with 0, not
                // one.
                picture.reference = ((nal[0] >> 5) & 3) != 0;
            }
            ++picture.slices;
            return true;
        }
        if (codec != AV_CODEC_ID_HEVC || length < 2) return true;
        const int type = (nal[0] >> 1) & 0x3f;
        if (type >= kHevcFirstNonVcl) return true;
        if (!picture.known) {
            picture.known = true;
            picture.type = type;
            // The header stores the temporal id plus one.
            picture.temporalId = (nal[1] & 7) - 1;
            // The sub-layer non-reference types are the even ones up to 14.
            picture.reference = !(type <= 14 && type % 2 == 0);
        }
        ++picture.slices;
        return true;
    });
    return picture;
}

bool HevcStartDropsLeadingPictures(const NalPicture& first) {
    // Unknown counts as dropping: the check then runs, as it always could.
    if (!first.known) return true;
    // IDR pictures, types 19 and 20, fall between the two tests and give false.
    return (first.type >= kHevcBlaWithLeading && first.type <= kHevcBlaNoLeading) ||
           first.type == kHevcCra;
}

void LearnParameterSets(AVCodecID codec, const uint8_t* data, size_t size, NalFraming framing,
                        ParameterSets* sets) {
    if (codec != AV_CODEC_ID_HEVC) return;
    ForEachNal(data, size, framing, [&](const uint8_t* nal, size_t length) {
        LearnHevcUnit(nal, length, sets);
        return true;
    });
}

void LearnParameterSetsFromExtradata(AVCodecID codec, const uint8_t* extradata, size_t size,
                                     ParameterSets* sets) {
    if (codec != AV_CODEC_ID_HEVC || !extradata || size == 0) return;
    // Without the leading 1 the bytes are taken as Annex B, hence the default framing.
    if (extradata[0] != 1) {
        LearnParameterSets(codec, extradata, size, NalFraming{}, sets);
        return;
    }
    // hvcC: 22 bytes of configuration, then arrays of length-prefixed units.
    if (size < 23) return;
    // `at` never passes `size`, since each advance is checked first; that keeps the unsigned `size
    // - at` from wrapping. A truncated record ends the walk but keeps what was learned so far.
    size_t at = 23;
    for (int array = 0; array < extradata[22]; ++array) {
        if (size - at < 3) return;
        const int units = (extradata[at + 1] << 8) | extradata[at + 2];
        // The array's own type byte is skipped, because LearnHevcUnit takes the type from each
        // unit's header.
        at += 3;
        for (int unit = 0; unit < units; ++unit) {
            if (size - at < 2) return;
            const size_t length = static_cast<size_t>((extradata[at] << 8) | extradata[at + 1]);
            at += 2;
            if (length > size - at) return;
            LearnHevcUnit(extradata + at, length, sets);
            at += length;
        }
    }
}

int ThreadTypeFor(AVCodecID codec, const uint8_t* extradata, size_t size) {
    ParameterSets sets;
    LearnParameterSetsFromExtradata(codec, extradata, size, &sets);
    // Codecs other than HEVC leave the sets at their defaults and so get both flags, as does HEVC
    // whose set-up bytes show no tiles or wavefront.
    return sets.sliceParallel ? FF_THREAD_SLICE : FF_THREAD_FRAME | FF_THREAD_SLICE;
}

}  // namespace framebridge
