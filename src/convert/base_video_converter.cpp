/*
 * Hands out process-wide converter serials from one atomic counter, starting at 1.
 */
#include "convert/base_video_converter.h"

#include <atomic>

namespace framebridge {

uint64_t NextConverterSerial() {
    static std::atomic<uint64_t> next{1};
    return next++;
}

}  // namespace framebridge
