/*
 * Rewrites the picture size declared in H.264, HEVC, JPEG and MPEG-4 headers and leaves the coded
 * picture data as it was. For H.264 and HEVC the stream is split into NAL units, and each SPS is
 * unescaped, copied field by field with a new size, escaped again and spliced back, which can
 * change its length. JPEG and MPEG-4 sizes have a fixed width, so they are overwritten in place.
 * Parameter sets can also be separated from the other units. Malformed or truncated headers
 * surface as exceptions from the bit reader, which the public functions catch and turn into an
 * unchanged header.
 */
#include "bomb_stream.h"

#include <cstddef>
#include <stdexcept>

namespace Bomb {

namespace {

// Reads bits from the most significant end of each byte. It keeps a reference, so the vector must
// outlive the reader. Reading past the end throws, which is how callers notice a truncated header.
class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    // A count above 32 works only as a skip: the position advances fully, but just the last 32
    // bits remain in the result.
    uint32_t Bits(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 1) | Bit();
        return value;
    }
    // Counts the zeros before the first 1 bit, then reads that many bits more. For 00100 there are
    // two zeros, giving (4 - 1) + 0 = 3. More than 31 zeros would not fit the 32-bit result.
    uint32_t Ue() {
        int zeros = 0;
        while (Bit() == 0)
            if (++zeros > 31) throw std::runtime_error("bad exp-Golomb code");
        return ((1u << zeros) - 1) + Bits(zeros);
    }
    int32_t Se() {
        const uint32_t code = Ue();
        return code & 1 ? static_cast<int32_t>((code + 1) / 2) : -static_cast<int32_t>(code / 2);
    }
    size_t position() const { return position_; }
    size_t size() const { return bytes_.size() * 8; }
    uint32_t Bit() {
        if (position_ >= size()) throw std::runtime_error("read past the NAL unit");
        const uint32_t bit = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1;
        ++position_;
        return bit;
    }

private:
    const std::vector<uint8_t>& bytes_;
    size_t position_ = 0;
};

class BitWriter {
public:
    void Bits(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) Bit((value >> i) & 1);
    }
    // Writes value + 1 in binary, preceded by one zero fewer than it has digits. For 3 the code is
    // 100 and length is 2, so 00100 goes out, which BitReader::Ue reads back as 3.
    void Ue(uint32_t value) {
        const uint32_t code = value + 1;
        int length = 0;
        while ((code >> length) > 1) ++length;
        Bits(0, length);
        Bits(code, length + 1);
    }
    void Bit(uint32_t bit) {
        // A fresh byte starts as zero and only 1 bits are set in it, so an unfinished last byte is
        // padded with zeros.
        if (count_ % 8 == 0) bytes.push_back(0);
        if (bit) bytes.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
        ++count_;
    }
    std::vector<uint8_t> bytes;

private:
    size_t count_ = 0;
};

struct Nal {
    size_t start;  // first byte after the start code
    size_t end;
};

// Finds units between three-byte start codes. A four-byte code is matched from its second zero,
// and its first zero is trimmed from the unit before. In 00 00 00 01 67 42 00 00 00 01 68 the
// units are [4, 6) and [10, 11). Without a start code the result is empty.
std::vector<Nal> SplitAnnexB(const std::vector<uint8_t>& bytes) {
    std::vector<Nal> units;
    size_t i = 0;
    auto startCodeAt = [&](size_t at) {
        return at + 2 < bytes.size() && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1;
    };
    while (i < bytes.size() && !startCodeAt(i)) ++i;
    while (i < bytes.size()) {
        const size_t start = i + 3;
        size_t next = start;
        while (next < bytes.size() && !startCodeAt(next)) ++next;
        size_t end = next;
        while (end > start && bytes[end - 1] == 0) --end;  // trailing zeros of a 4-byte code
        units.push_back(Nal{start, end});
        i = next;
    }
    return units;
}

// HEVC keeps the type in the six bits below the top one, H.264 in the low five: 0x42 gives 33 for
// HEVC and 0x67 gives 7 for H.264, the SPS in both cases.
int NalType(const std::vector<uint8_t>& bytes, const Nal& nal, bool hevc) {
    return hevc ? (bytes[nal.start] >> 1) & 0x3F : bytes[nal.start] & 0x1F;
}

bool IsParameterSet(int type, bool hevc) { return hevc ? type >= 32 && type <= 34 : type == 7 || type == 8; }

// Drops the 3 inserted after two zeros, so 00 00 03 01 becomes 00 00 01. This must come before bit
// reading, since an escape byte would shift every field behind it.
std::vector<uint8_t> Unescape(const uint8_t* data, size_t size) {
    std::vector<uint8_t> raw;
    for (size_t i = 0; i < size; ++i) {
        if (i >= 2 && data[i] == 3 && data[i - 1] == 0 && data[i - 2] == 0 && raw.size() >= 2 &&
            raw[raw.size() - 1] == 0 && raw[raw.size() - 2] == 0)
            continue;
        raw.push_back(data[i]);
    }
    return raw;
}

// Inserts a 3 before any byte up to 3 that follows two zeros, so that no start code can appear
// inside the unit. Four zeros become 00 00 03 00 00: the count restarts after each insertion.
std::vector<uint8_t> Escape(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> escaped;
    int zeros = 0;
    for (uint8_t byte : raw) {
        if (zeros >= 2 && byte <= 3) {
            escaped.push_back(3);
            zeros = 0;
        }
        escaped.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return escaped;
}

void CopyBits(BitReader& reader, BitWriter& writer, int count) {
    for (int i = 0; i < count; ++i) writer.Bit(reader.Bit());
}

void CopyUe(BitReader& reader, BitWriter& writer) { writer.Ue(reader.Ue()); }

// The length of this block depends on its own flags, and one bit too many or too few would
// misplace the size fields after it. The presence flags of all sub-layers come first, so they are
// remembered for the second loop.
void CopyProfileTierLevel(BitReader& r, BitWriter& w, int maxSubLayersMinus1) {
    CopyBits(r, w, 88 + 8);  // general profile, tier, flags; general level
    std::vector<int> profilePresent, levelPresent;
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent.push_back(static_cast<int>(r.Bit()));
        levelPresent.push_back(static_cast<int>(r.Bit()));
        w.Bit(profilePresent.back());
        w.Bit(levelPresent.back());
    }
    // The flag pairs are padded to eight entries: with two sub-layers, 4 flag bits are followed by
    // 2 * (8 - 2) = 12 padding bits.
    if (maxSubLayersMinus1 > 0) CopyBits(r, w, 2 * (8 - maxSubLayersMinus1));
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i]) CopyBits(r, w, 88);
        if (levelPresent[i]) CopyBits(r, w, 8);
    }
}

// The SPS payload (after the NAL header) with its size fields replaced.
std::vector<uint8_t> RewriteSps(const std::vector<uint8_t>& raw, bool hevc, int width, int height) {
    // Exp-Golomb fields vary in length, so the size has no fixed offset and everything ahead of it
    // must be parsed in order. Each value read is written straight back, except the old size.
    BitReader r(raw);
    BitWriter w;
    if (hevc) {
        CopyBits(r, w, 16);  // NAL header
        CopyBits(r, w, 4);   // vps id
        const uint32_t maxSubLayersMinus1 = r.Bits(3);
        w.Bits(maxSubLayersMinus1, 3);
        CopyBits(r, w, 1);
        CopyProfileTierLevel(r, w, static_cast<int>(maxSubLayersMinus1));
        CopyUe(r, w);  // sps id
        const uint32_t chroma = r.Ue();
        w.Ue(chroma);
        if (chroma == 3) CopyBits(r, w, 1);
        // The old width and height are read only to move past them. HEVC states the size in luma
        // samples, so the new values go in undivided.
        r.Ue();
        r.Ue();
        w.Ue(static_cast<uint32_t>(width));
        w.Ue(static_cast<uint32_t>(height));
    } else {
        CopyBits(r, w, 8);  // NAL header
        const uint32_t profile = r.Bits(8);
        w.Bits(profile, 8);
        CopyBits(r, w, 16);  // constraint flags, level
        CopyUe(r, w);        // sps id
        const bool high = profile == 100 || profile == 110 || profile == 122 || profile == 244 ||
                          profile == 44 || profile == 83 || profile == 86 || profile == 118 ||
                          profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
                          profile == 135;
        if (high) {
            const uint32_t chroma = r.Ue();
            w.Ue(chroma);
            if (chroma == 3) CopyBits(r, w, 1);
            CopyUe(r, w);
            CopyUe(r, w);
            CopyBits(r, w, 1);
            // Matrices would need parsing of their own to find the end; the exception makes
            // DeclareSize return false.
            if (r.Bit()) throw std::runtime_error("scaling matrices are not rewritten");
            w.Bit(0);
        }
        CopyUe(r, w);  // log2_max_frame_num_minus4
        const uint32_t pocType = r.Ue();
        w.Ue(pocType);
        if (pocType == 0) {
            CopyUe(r, w);
        } else if (pocType == 1) {
            CopyBits(r, w, 1);
            w.Ue(r.Ue());  // offsets as codes: copied verbatim
            w.Ue(r.Ue());
            const uint32_t cycle = r.Ue();
            w.Ue(cycle);
            for (uint32_t i = 0; i < cycle; ++i) w.Ue(r.Ue());
        }
        CopyUe(r, w);        // max_num_ref_frames
        CopyBits(r, w, 1);   // gaps
        r.Ue();
        r.Ue();
        // H.264 counts macroblocks of 16 pixels, less one: 16000 becomes 999.
        w.Ue(static_cast<uint32_t>(width / 16 - 1));
        // frame_mbs_only follows; it tells the height's unit.
        const uint32_t frameMbsOnly = r.Bit();
        // Without frame_mbs_only the height counts pairs of macroblock rows, so 16000 gives 499
        // instead of 999. Sizes that are not multiples of the unit are rounded down.
        w.Ue(static_cast<uint32_t>(height / 16 / (frameMbsOnly ? 1 : 2) - 1));
        w.Bit(frameMbsOnly);
    }
    while (r.position() < r.size()) w.Bit(r.Bit());
    // Everything after the size, such as cropping, was copied bit by bit and keeps its values,
    // though it may now sit at other bit offsets.
    return w.bytes;
}

}  // namespace

// Builds the result in a separate buffer and swaps it in at the end, so a parse failure leaves the
// input untouched, even if an earlier SPS was already rewritten. True means at least one SPS was
// replaced.
bool DeclareSize(std::vector<uint8_t>& annexB, bool hevc, int width, int height) {
    const int spsType = hevc ? 33 : 7;
    std::vector<uint8_t> out;
    size_t copied = 0;
    bool rewritten = false;
    for (const Nal& nal : SplitAnnexB(annexB)) {
        if (NalType(annexB, nal, hevc) != spsType) continue;
        std::vector<uint8_t> raw;
        try {
            raw = RewriteSps(Unescape(annexB.data() + nal.start, nal.end - nal.start), hevc, width, height);
        } catch (const std::exception&) {
            return false;
        }
        // Copies what lies between the last replaced SPS and this one, including this one's start
        // code. The copied index then jumps to the end of the old SPS, so its bytes are left out.
        out.insert(out.end(), annexB.begin() + static_cast<std::ptrdiff_t>(copied),
                   annexB.begin() + static_cast<std::ptrdiff_t>(nal.start));
        const std::vector<uint8_t> escaped = Escape(raw);
        out.insert(out.end(), escaped.begin(), escaped.end());
        copied = nal.end;
        rewritten = true;
    }
    out.insert(out.end(), annexB.begin() + static_cast<std::ptrdiff_t>(copied), annexB.end());
    annexB.swap(out);
    return rewritten;
}

static std::vector<uint8_t> Select(const std::vector<uint8_t>& annexB, bool hevc, bool parameterSets) {
    std::vector<uint8_t> out;
    for (const Nal& nal : SplitAnnexB(annexB)) {
        if (IsParameterSet(NalType(annexB, nal, hevc), hevc) != parameterSets) continue;
        // Each kept unit gets a four-byte start code whatever it had before. Bytes ahead of the
        // first start code are dropped, and the result is empty when no unit matches.
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), annexB.begin() + static_cast<std::ptrdiff_t>(nal.start),
                   annexB.begin() + static_cast<std::ptrdiff_t>(nal.end));
    }
    return out;
}

std::vector<uint8_t> ParameterSets(const std::vector<uint8_t>& annexB, bool hevc) {
    return Select(annexB, hevc, true);
}

std::vector<uint8_t> WithoutParameterSets(const std::vector<uint8_t>& annexB, bool hevc) {
    return Select(annexB, hevc, false);
}

bool DeclareJpegSize(std::vector<uint8_t>& jpeg, int width, int height) {
    bool rewritten = false;
    for (size_t i = 0; i + 8 < jpeg.size(); ++i) {
        const uint8_t marker = jpeg[i + 1];
        // Frame headers use markers C0 to CF, except C4, C8 and CC, which mean other things. After
        // the marker come two length bytes and one precision byte, which puts the height at i + 5
        // and the width at i + 7, high byte first: 2048 is stored as 08 00.
        if (jpeg[i] != 0xFF || marker < 0xC0 || marker > 0xCF || marker == 0xC4 ||
            marker == 0xC8 || marker == 0xCC)
            continue;
        jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
        jpeg[i + 6] = static_cast<uint8_t>(height);
        jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
        jpeg[i + 8] = static_cast<uint8_t>(width);
        rewritten = true;
        i += 8;
    }
    return rewritten;
}

bool DeclareMpeg4Size(std::vector<uint8_t>& bytes, int width, int height) {
    bool rewritten = false;
    for (size_t i = 0; i + 4 < bytes.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 || (bytes[i + 3] & 0xF0) != 0x20)
            continue;
        // The reader starts right after the start code, so its position must be added to (i + 4) *
        // 8 to address a bit in the whole buffer.
        std::vector<uint8_t> tail(bytes.begin() + static_cast<std::ptrdiff_t>(i + 4), bytes.end());
        BitReader r(tail);
        try {
            r.Bits(1 + 8);  // random_accessible_vol, video_object_type_indication
            if (r.Bit()) r.Bits(4 + 3);
            if (r.Bits(4) == 15) r.Bits(16);  // extended pixel aspect ratio
            if (r.Bit()) {                    // vol_control_parameters
                r.Bits(2 + 1);
                if (r.Bit()) r.Bits(79);      // vbv parameters
            }
            if (r.Bits(2) != 0) continue;     // rectangular shape only
            r.Bit();
            const uint32_t resolution = r.Bits(16);
            r.Bit();
            if (r.Bit()) {
                // The field that follows is just wide enough for values below the resolution: 25
                // needs 5 bits, 30000 needs 15.
                int bits = 1;
                while ((1u << bits) < resolution) ++bits;
                r.Bits(bits);
            }
            r.Bit();
        } catch (const std::exception&) {
            continue;
        }
        // width (13 bits), marker, height (13 bits), written in place.
        const size_t at = (i + 4) * 8 + r.position();
        // Both sizes must fit 13 bits, at most 8191. A larger height would spill into the marker
        // bit and the width.
        const uint32_t fields = (static_cast<uint32_t>(width) << 14) | (1u << 13) | static_cast<uint32_t>(height);
        for (int bit = 0; bit < 27; ++bit) {
            const size_t position = at + static_cast<size_t>(bit);
            const uint8_t mask = static_cast<uint8_t>(0x80 >> (position % 8));
            if ((fields >> (26 - bit)) & 1)
                bytes[position / 8] |= mask;
            else
                bytes[position / 8] &= static_cast<uint8_t>(~mask);
        }
        rewritten = true;
    }
    return rewritten;
}

}  // namespace Bomb
