#include "reader/unit_assembler.h"

#include <cstring>
#include <new>
#include <utility>

namespace framebridge {

namespace {

// The length of the start code the piece begins with; 0 for a bare
// fragment.
int LeadingStartCode(const uint8_t* data, int size) {
    if (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) return 3;
    if (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) return 4;
    return 0;
}

}  // namespace

bool UnitAssembler::Add(const AVPacket& piece) {
    if (piece.size <= 0 || !piece.data) return true;
    const int startCode = LeadingStartCode(piece.data, piece.size);
    const bool led = startCode > 0;
    try {
        if (unit_ == Unit::AccessUnits) {
            const bool sameUnit = building_ && piece.pts != AV_NOPTS_VALUE &&
                                  piece.pts == current_.pts && piece.dts == current_.dts;
            if (!sameUnit) Close();
        } else if (led) {
            Close();
        } else if (!building_) {
            // The rest of a unit already handed on: this source's fragments
            // are not all of one size, so from now on a unit is complete
            // only when the next one begins. Otherwise the rest of a unit
            // whose start was lost.
            if (closedBySize_) sizesUnreliable_ = true;
            return true;
        } else if (current_.pieces == 1 && firstFragmentBytes_ == 0) {
            firstFragmentBytes_ = static_cast<int>(current_.bytes.size());
        }
        if (!building_) {
            current_ = Building{};
            current_.pts = piece.pts;
            current_.dts = piece.dts;
            current_.duration = piece.duration;
            building_ = true;
            if (led) startCodeBytes_ = startCode;
        }
        current_.flags |= piece.flags;
        current_.bytes.insert(current_.bytes.end(), piece.data, piece.data + piece.size);
        ++current_.pieces;
        // A source whose timestamp never changes cannot grow one unit
        // without bound: past the bound it goes on as it is.
        if (current_.bytes.size() > kMaxUnitBytes) Close();
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (unit_ == Unit::NalUnits && EndsNalUnit(piece.size, led)) {
        Close();
        closedBySize_ = true;
    }
    return true;
}

bool UnitAssembler::EndsNalUnit(int pieceSize, bool led) const {
    // Until a fragmented unit has shown the fragment size, a unit may go on.
    if (firstFragmentBytes_ == 0 || sizesUnreliable_) return false;
    const int full = led ? firstFragmentBytes_
                         : firstFragmentBytes_ - startCodeBytes_ - nalHeaderBytes_;
    // A last fragment (or a whole unit) of exactly the full size waits for
    // the next piece: late, never cut.
    return pieceSize != full;
}

void UnitAssembler::Close() {
    closedBySize_ = false;
    if (!building_) return;
    building_ = false;
    complete_.push_back(std::move(current_));
    current_ = Building{};
}

void UnitAssembler::Finish() { Close(); }

void UnitAssembler::Reset() {
    complete_.clear();
    current_ = Building{};
    building_ = false;
}

int UnitAssembler::TakeUnit(AVPacket* out) {
    av_packet_unref(out);
    const Building& unit = complete_.front();
    const int made = av_new_packet(out, static_cast<int>(unit.bytes.size()));
    if (made < 0) return made;
    std::memcpy(out->data, unit.bytes.data(), unit.bytes.size());
    out->pts = unit.pts;
    out->dts = unit.dts;
    out->duration = unit.duration;
    out->flags = unit.flags;
    complete_.pop_front();
    return 0;
}

}  // namespace framebridge
