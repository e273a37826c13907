// Whole units from the pieces an RTP depacketiser hands out when no parser
// joins them: a NAL unit too large for one RTP packet comes as fragments,
// the first led by a start code, the others bare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

namespace framebridge {

class UnitAssembler {
public:
    enum class Unit {
        // Each whole NAL unit goes on as soon as it is known complete: a
        // decoder that takes slices can finish a picture with its last one.
        NalUnits,
        // Every piece of one timestamp together: one access unit, known
        // complete when a piece of another timestamp comes.
        AccessUnits,
    };

    UnitAssembler(Unit unit, int nalHeaderBytes) : unit_(unit), nalHeaderBytes_(nalHeaderBytes) {}

    // The most one unit holds: far above any picture a camera sends.
    static constexpr size_t kMaxUnitBytes = 64u << 20;

    // Takes one piece (its bytes are copied); false when no memory was left.
    bool Add(const AVPacket& piece);
    // The source ended: what is held is complete.
    void Finish();
    // Drops everything held (a seek, or a new session).
    void Reset();
    bool HasUnit() const { return !complete_.empty(); }
    // Moves the oldest complete unit into `out` (released first): its bytes,
    // and the times and flags of its first piece. 0, or AVERROR(ENOMEM).
    int TakeUnit(AVPacket* out);

private:
    struct Building {
        std::vector<uint8_t> bytes;
        int64_t pts = AV_NOPTS_VALUE;
        int64_t dts = AV_NOPTS_VALUE;
        int64_t duration = 0;
        int flags = 0;
        int pieces = 0;
    };

    void Close();
    // Whether the piece just added can be the last of its NAL unit.
    bool EndsNalUnit(int pieceSize, bool led) const;

    const Unit unit_;
    const int nalHeaderBytes_;
    std::deque<Building> complete_;
    Building current_;
    bool building_ = false;
    // The depacketiser fills every fragment but the last of a NAL unit to
    // the same size: the size of a unit's first fragment (start code and
    // NAL header included) as seen on the first fragmented unit; 0 until
    // then.
    int firstFragmentBytes_ = 0;
    int startCodeBytes_ = 4;
    // The unit handed on last was judged complete by its size alone.
    bool closedBySize_ = false;
    // A fragment came after its unit was judged complete.
    bool sizesUnreliable_ = false;
};

}  // namespace framebridge
