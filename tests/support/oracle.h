// Test helper: the ffmpeg command-line program as an independent oracle.
//
// Runs `ffmpeg -v error <arguments> -f framemd5 -` and returns the MD5 of
// every output frame. Where no CLI runs (the Windows build under Wine), the
// answers come from FRAMEBRIDGE_ORACLE_DIR, a folder recorded on Linux by
// running the tests with FRAMEBRIDGE_ORACLE_RECORD set to that folder.
// Paths inside `arguments` are written relative to the fixture folder as
// "{fixtures}/name", so recorded answers do not depend on where the tree is.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// nullopt when no oracle is available (no CLI and no recorded answer).
std::optional<std::vector<std::string>> FfmpegFrameMd5(const std::string& arguments);

// The checksum of one framemd5 line (its last field).
std::string Md5Of(const std::string& line);

// Skips the calling test when the oracle is unavailable.
#define ORACLE_OR_SKIP(variable, arguments) \
    auto variable##_answer = FfmpegFrameMd5(arguments); \
    if (!variable##_answer) GTEST_SKIP() << "no ffmpeg oracle for: " << (arguments); \
    const std::vector<std::string>& variable = *variable##_answer

// One section of ffprobe's output (a stream, packet or frame): its keys and
// values as printed, the section's name under "section". Nested side data
// adds its keys to the section that holds it; the first value of a key wins.
using ProbeSection = std::map<std::string, std::string>;

// Runs `ffprobe -v error <arguments> -of compact` and returns its sections,
// recorded and replayed like FfmpegFrameMd5.
std::optional<std::vector<ProbeSection>> FfprobeSections(const std::string& arguments);

#define PROBE_OR_SKIP(variable, arguments) \
    auto variable##_answer = FfprobeSections(arguments); \
    if (!variable##_answer) GTEST_SKIP() << "no ffprobe oracle for: " << (arguments); \
    const std::vector<ProbeSection>& variable = *variable##_answer
