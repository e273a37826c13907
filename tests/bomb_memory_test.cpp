// What each decompression bomb costs under a picture limit of 1920x1080:
// decoded (or opened by the reader) in a child process whose peak resident
// size getrusage reports. Linux only (fork, getrusage's ru_maxrss).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bomb_cases.h"
#include "framebridge.h"
#include "reader/avp_reader.h"

namespace {

// Kept in kilobytes because Linux reports ru_maxrss in that unit, so the figures compare without
// conversion: 100 * 1024 = 102400 KB.
constexpr long kBudgetKb = 100 * 1024;

struct Measured {
    // Callers get this default when the child never reported. The zero sizes would pass both
    // budget checks, so the tests' comparison of the result has to catch that case.
    int32_t result = -1000;
    long startKb = 0;  // the child's resident size when it starts
    long peakKb = 0;
};

// The figure is a high-water mark that never falls, so memory the work has already freed still
// counts in the second reading.
long PeakKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs the work in a forked child so that one bomb's peak can't carry over into the next
// measurement. The child sees the parent's data through the fork, and the figures come back as raw
// bytes over a pipe.
Measured InChild(const std::function<int32_t()>& work) {
    int channel[2];
    if (pipe(channel) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        Measured measured;
        measured.startKb = PeakKb();
        measured.result = work();
        measured.peakKb = PeakKb();
        const ssize_t written = write(channel[1], &measured, sizeof measured);
        // Leaves without exit handlers or stdio flushing, which would repeat output inherited from
        // the parent, and keeps the child from returning into the test.
        _exit(written == sizeof measured ? 0 : 1);
    }
    // Must come before the read: while the parent holds a write end, a child that died without
    // writing would leave the read waiting forever.
    close(channel[1]);
    Measured measured;
    const ssize_t got = child > 0 ? read(channel[0], &measured, sizeof measured) : 0;
    close(channel[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    if (got != sizeof measured) return {};
    return measured;
}

void ExpectWithinBudget(const std::string& name, const Measured& measured) {
    std::printf("%s: peak %ld KB (child started at %ld KB)\n", name.c_str(), measured.peakKb,
                measured.startKb);
    // Growth and absolute peak are separate checks: a start at 30000 KB and a peak of 120000 KB
    // grows by 90000 and passes here, but fails the absolute one.
    EXPECT_LT(measured.peakKb - measured.startKb, kBudgetKb) << name;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Sanitizers inflate every allocation; the absolute figure is checked
    // in the ordinary build only.
    EXPECT_LT(measured.peakKb, kBudgetKb) << name;
#endif
}

class BombMemory : public testing::TestWithParam<BombCases::Case> {};

TEST_P(BombMemory, StaysWithinTheBudgetUnderALimit) {
    const BombCases::BombStream bomb = GetParam().make(true);
    const Measured measured = InChild([&] { return BombCases::Run(bomb, BombCases::kLimit); });
    EXPECT_EQ(measured.result, FB_DECODE_INVALID_DATA);
    ExpectWithinBudget(GetParam().name, measured);
}

INSTANTIATE_TEST_SUITE_P(Streams, BombMemory, testing::ValuesIn(BombCases::All()),
                         [](const testing::TestParamInfo<BombCases::Case>& info) { return std::string(info.param.name); });

// 10 MB dense with start codes: FFmpeg's NAL splitter would spend
// gigabytes on its NAL units; the byte limit keeps it from FFmpeg.
TEST(BombMemory, StartCodeDensePacketsStayWithinTheBudgetUnderALimit) {
    std::vector<uint8_t> dense;
    // 2621440 rounds of four bytes give 10485760 bytes, ten times the 1 << 20 byte limit set
    // below.
    for (int i = 0; i < 10 * 1024 * 1024 / 4; ++i) dense.insert(dense.end(), {0, 0, 1, 0x0C});
    const int32_t size = static_cast<int32_t>(dense.size());
    const Measured packet = InChild([&] {
        void* decoder = nullptr;
        if (CreateEX(&decoder, FB_CODEC_H264) != 0) return -100;
        int32_t result = SetDecoderLimits(&decoder, BombCases::kLimit, 1 << 20);
        if (result == 0) result = SetExtradataBuffer(&decoder, nullptr, 0);
        if (result == 0) result = SendPacket(&decoder, dense.data(), size);
        FreeDecoder(&decoder);
        return result;
    });
    EXPECT_EQ(packet.result, FB_DECODE_INVALID);
    ExpectWithinBudget("dense packet", packet);
    const Measured extradata = InChild([&] {
        void* decoder = nullptr;
        if (CreateEX(&decoder, FB_CODEC_H264) != 0) return -100;
        // The same bytes now go in as set-up data, with 0 for the picture limit, so the refusal
        // comes before any packet is sent.
        int32_t result = SetDecoderLimits(&decoder, 0, 1 << 20);
        if (result == 0) result = SetExtradataBuffer(&decoder, dense.data(), size);
        FreeDecoder(&decoder);
        return result;
    });
    EXPECT_EQ(extradata.result, FB_DECODE_ERROR);
    ExpectWithinBudget("dense set-up bytes", extradata);
}

TEST(BombMemory, ReaderStaysWithinTheBudgetUnderALimit) {
    const std::string path = BombCases::WriteH264BombFile("framebridge_memory_bomb.h264");
    const Measured measured = InChild([&] {
        framebridge::ReaderSettings settings;
        settings.maxPixels = BombCases::kLimit;
        framebridge::AvpReader* reader = nullptr;
        const int32_t result = framebridge::AvpReader::Open(path.c_str(), nullptr, 0, false, settings, &reader);
        if (reader) avpClose(reader);
        return result;
    });
    // InChild has waited for the child by now, so nothing is still reading the file.
    std::remove(path.c_str());
    EXPECT_EQ(measured.result, FB_READER_CANNOT_OPEN);
    ExpectWithinBudget("reader", measured);
}

}  // namespace
