// DescribeResult: a distinct, static text for every code of every family,
// FFmpeg's codes named as FFmpeg errors with their numbers.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framebridge.h"

namespace {

// The two vectors run in parallel: words[i] must appear, in the same letter case, in the text for
// codes[i].
struct FamilyCodes {
    int32_t family;
    std::vector<int32_t> codes;      // every code the family's functions return
    std::vector<const char*> words;  // one word expected in each text, same order
};

// Each row needs as many words as codes, because the test indexes both with one counter. A new
// result code needs an entry in both lists, at the same position.
const FamilyCodes kFamilies[] = {
    {FB_FAMILY_DECODING,
     {FB_DECODE_OK, FB_DECODE_ERROR, FB_DECODE_END_OF_STREAM, FB_DECODE_INVALID, FB_DECODE_AGAIN,
      FB_DECODE_INVALID_DATA},
     {"success", "failed", "end of stream", "never opened", "again", "invalid data"}},
    {FB_FAMILY_OUTPUT,
     {FB_OUTPUT_OK, FB_OUTPUT_NO_FRAME, FB_OUTPUT_NOT_CUDA_FRAME, FB_OUTPUT_EMPTY_HANDLE,
      FB_OUTPUT_BAD_BUFFER, FB_OUTPUT_BAD_SECOND_BUFFER, FB_OUTPUT_BAD_ARGUMENT},
     {"success", "no frame", "CUDA", "empty handle", "laid out", "second", "thread count"}},
    {FB_FAMILY_COLOR_CONVERTER,
     {FB_CONVERT_OK, FB_CONVERT_FAILED, FB_CONVERT_EMPTY_HANDLE, FB_CONVERT_BAD_ARGUMENT},
     {"success", "failed", "empty handle", "thread count"}},
    {FB_FAMILY_READER,
     {FB_READER_OK, FB_READER_OUT_OF_RANGE, FB_READER_SEEK_FAILED, FB_READER_READ_FAILED,
      FB_READER_NO_MEMORY, FB_READER_NULL_HANDLE, FB_READER_CANNOT_OPEN, FB_READER_READ_ERROR,
      FB_READER_DEADLINE, FB_READER_NOT_FOUND, FB_READER_UNREACHABLE, FB_READER_UNAUTHORIZED,
      FB_READER_NOT_MEDIA, FB_READER_NO_VIDEO, FB_READER_UNKNOWN_OPTION, FB_READER_NOT_A_FILE,
      FB_READER_PACKET_TOO_LARGE, FB_READER_NO_VIDEO_DATA, FB_READER_BAD_ARGUMENT,
      FB_READER_NO_SUCH_STREAM},
     {"success", "outside", "seek failed", "read failed", "memory", "NULL", "cannot open",
      "read error", "deadline", "not found", "unreachable", "unauthorized", "not a media",
      "no usable video", "unknown option", "not a file", "packet too large", "no video data",
      "too small struct", "no such stream"}},
    {FB_FAMILY_VIDEO,
     {FB_VIDEO_OK,
      FB_VIDEO_OUT_OF_RANGE,
      FB_VIDEO_NO_MEMORY,
      FB_VIDEO_NULL_HANDLE,
      FB_VIDEO_CANNOT_OPEN,
      FB_VIDEO_READ_ERROR,
      FB_VIDEO_DEADLINE,
      FB_VIDEO_NOT_FOUND,
      FB_VIDEO_UNREACHABLE,
      FB_VIDEO_UNAUTHORIZED,
      FB_VIDEO_NOT_MEDIA,
      FB_VIDEO_NO_VIDEO,
      FB_VIDEO_UNKNOWN_OPTION,
      FB_VIDEO_NOT_A_FILE,
      FB_VIDEO_PACKET_TOO_LARGE,
      FB_VIDEO_NO_VIDEO_DATA,
      FB_VIDEO_BAD_ARGUMENT,
      FB_VIDEO_BUFFER_TOO_SMALL,
      FB_VIDEO_DECODE_FAILED,
      FB_VIDEO_NO_DEVICE,
      FB_VIDEO_NO_TIMES,
      FB_VIDEO_NOT_SEEKABLE,
      FB_VIDEO_DAMAGED_FRAME,
      FB_VIDEO_INDEX_TOO_LARGE,
      FB_VIDEO_NO_SUCH_STREAM},
     {"success",         "out of range",    "memory",           "NULL",
      "cannot open",     "read error",      "deadline",         "not found",
      "unreachable",     "unauthorized",    "not a media",      "no usable video",
      "unknown option",  "not a file",      "packet too large", "no video data",
      "bad argument",    "too small",       "decoded",          "device unavailable",
      "time access",     "cannot seek",     "damaged",          "index too large",
      "no such stream"}},
    {FB_FAMILY_PLANES,
     {FB_PLANES_OK, FB_PLANES_NO_FRAME, FB_PLANES_IN_GPU_MEMORY},
     {"success", "no planes", "GPU memory"}},
};

TEST(DescribeResult, EveryCodeOfEveryFamilyHasItsOwnText) {
    for (const FamilyCodes& family : kFamilies) {
        // Started afresh for each family: two families may share a text such as the one for
        // success, but two codes of one family may not.
        std::set<std::string> seen;
        for (size_t i = 0; i < family.codes.size(); ++i) {
            const char* text = DescribeResult(family.family, family.codes[i]);
            ASSERT_NE(text, nullptr);
            // The word is searched anywhere in the text, so the wording around it can change
            // without touching the table.
            EXPECT_NE(std::string(text).find(family.words[i]), std::string::npos)
                << "family " << family.family << " code " << family.codes[i] << ": " << text;
            // The set holds std::string, so this compares the characters; equal texts at different
            // addresses still count as shared.
            EXPECT_TRUE(seen.insert(text).second) << "text shared within family: " << text;
            // Static: the same pointer every time.
            EXPECT_EQ(text, DescribeResult(family.family, family.codes[i]));
        }
    }
}

// The header's result lists, by constant name.
struct ListedResult {
    int32_t family;
    int32_t code;
    const char* text;
};

// Builds the map by expanding the header's own list macros, so a constant added to one of those
// lists appears here without an edit. Each list calls FB_ENTRY once per constant, and FB_ENTRY
// calls whichever lambda is named add in the surrounding block, which supplies the family.
std::map<std::string, ListedResult> ListedResults() {
    std::map<std::string, ListedResult> listed;
// Makes a lambda that files entries under one family. emplace refuses a name that is already
// present, so a constant listed twice, in one list or in two, fails the expectation instead of
// replacing the first entry.
#define FB_LISTED(family)                                                               \
    [&](const char* name, int32_t code, const char* text) {                             \
        EXPECT_TRUE(listed.emplace(name, ListedResult{family, code, text}).second) << name; \
    }
    const auto decoding = FB_LISTED(FB_FAMILY_DECODING);
    const auto planes = FB_LISTED(FB_FAMILY_PLANES);
    const auto output = FB_LISTED(FB_FAMILY_OUTPUT);
    const auto convert = FB_LISTED(FB_FAMILY_COLOR_CONVERTER);
    const auto reader = FB_LISTED(FB_FAMILY_READER);
    const auto video = FB_LISTED(FB_FAMILY_VIDEO);
#undef FB_LISTED
// #name turns the constant's name into a string before it is expanded, while the second use gives
// its number. One list entry thus yields both the map key and the code.
#define FB_ENTRY(name, text) add(#name, name, text);
    {
        // Each block has its own scope, so the name add can be bound again to the next family's
        // lambda.
        const auto& add = decoding;
        FB_DECODE_RESULTS(FB_ENTRY)
    }
    {
        const auto& add = planes;
        FB_PLANES_RESULTS(FB_ENTRY)
    }
    {
        const auto& add = output;
        FB_OUTPUT_RESULTS(FB_ENTRY)
    }
    {
        const auto& add = convert;
        FB_CONVERT_RESULTS(FB_ENTRY)
    }
    {
        const auto& add = reader;
        FB_READER_RESULTS(FB_ENTRY)
    }
    {
        const auto& add = video;
        FB_VIDEO_RESULTS(FB_ENTRY)
    }
#undef FB_ENTRY
    return listed;
}

// Every result constant the header defines is in its family's list once,
// with the number of its #define, and DescribeResult answers the list's text.
TEST(DescribeResult, EveryHeaderConstantHasItsListedText) {
    std::ifstream header(FRAMEBRIDGE_HEADER);
    ASSERT_TRUE(header.good()) << FRAMEBRIDGE_HEADER;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. The string must outlive the loop below, since the regex matches point into it.
    const std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    const std::map<std::string, ListedResult> listed = ListedResults();
    // Group 1 is the whole name and group 3 the number, with or without parentheses: (-3) and -3
    // both give -3. The pattern wants the #define at the start of a line and single spaces between
    // the parts; a constant written otherwise is not found and then shows up below as listed but
    // not defined.
    const std::regex definition(
        R"(\n#define (FB_(DECODE|PLANES|OUTPUT|CONVERT|READER|VIDEO)_\w+) \(?(-?\d+)\)?)");
    std::set<std::string> defined;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), definition);
         it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1].str();
        defined.insert(name);
        const auto entry = listed.find(name);
        // Stops at the first unlisted constant, because the next line dereferences the iterator.
        ASSERT_NE(entry, listed.end()) << name << " is in no result list";
        EXPECT_EQ(entry->second.code, std::stoi((*it)[3].str())) << name;
    }
    EXPECT_EQ(defined.size(), listed.size());
    // A floor for both sides together: if the header and its lists lost many constants at once,
    // the equal counts above would still agree. The table at the top has 65 codes.
    EXPECT_GT(defined.size(), 60u);
    // The opposite direction: the loop above goes from the defines to the lists, this one from the
    // lists to the defines and on to the text DescribeResult gives.
    for (const auto& [name, entry] : listed) {
        EXPECT_TRUE(defined.count(name)) << name << " is listed but not defined";
        EXPECT_STREQ(DescribeResult(entry.family, entry.code), entry.text) << name;
    }
}

// Hosts of both families write one check for a condition.
TEST(DescribeResult, TheReaderAndTheVideoFamilyShareTheirNumbers) {
    const std::map<std::string, ListedResult> listed = ListedResults();
    std::map<std::string, int32_t> reader, video;
    for (const auto& [name, entry] : listed) {
        // Cuts the prefix so that the two families can be matched by condition: FB_READER_ has 10
        // characters and FB_VIDEO_ has 9, so both OUT_OF_RANGE constants become the same key.
        if (entry.family == FB_FAMILY_READER) reader[name.substr(10)] = entry.code;
        if (entry.family == FB_FAMILY_VIDEO) video[name.substr(9)] = entry.code;
    }
    // The numbers alone, to see whether a condition known to one family uses a number that the
    // other has given a meaning.
    std::set<int32_t> readerCodes, videoCodes;
    for (const auto& [condition, code] : reader) readerCodes.insert(code);
    for (const auto& [condition, code] : video) videoCodes.insert(code);
    int shared = 0;
    for (const auto& [condition, code] : video) {
        const auto same = reader.find(condition);
        if (same != reader.end()) {
            EXPECT_EQ(same->second, code) << condition;
            ++shared;
        } else {
            // A host with one check for both families would mistake this condition for the
            // reader's.
            EXPECT_FALSE(readerCodes.count(code)) << "FB_VIDEO_" << condition << " takes a reader number";
        }
    }
    for (const auto& [condition, code] : reader) {
        if (!video.count(condition)) {
            EXPECT_FALSE(videoCodes.count(code)) << "FB_READER_" << condition << " takes a video number";
        }
    }
    // Of the reader's 20 conditions, SEEK_FAILED and READ_FAILED have no video counterpart, which
    // leaves 18. Renaming a constant on one side only lowers the count, and adding a condition to
    // both means raising this number.
    EXPECT_EQ(shared, 18);
}

TEST(DescribeResult, CodesOutsideAFamilyAndUnknownFamiliesAreNamedAsSuch) {
    // An unlisted negative code is not always taken for an FFmpeg error: -6 in the decoding family
    // gets this text, while the next test expects -7 in the output family to be named as FFmpeg's.
    const std::string notOfFamily = DescribeResult(FB_FAMILY_DECODING, -6);
    EXPECT_NE(notOfFamily.find("not a result code"), std::string::npos);
    // The left side is a std::string, so the characters are compared: the text is the same
    // whichever family was asked.
    EXPECT_EQ(notOfFamily, DescribeResult(FB_FAMILY_COLOR_CONVERTER, -2));
    EXPECT_EQ(notOfFamily, DescribeResult(FB_FAMILY_OUTPUT, 1));
    EXPECT_EQ(notOfFamily, DescribeResult(FB_FAMILY_READER, 1));
    // The code stays 0 throughout, so only the family number varies; the extremes of int32_t must
    // be answered as well.
    for (int32_t family : {0, 7, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_STREQ(DescribeResult(family, 0), "unknown result family");
    }
}

TEST(DescribeResult, FfmpegCodesAreNamedWithTheirNumbers) {
    struct Case {
        int32_t code;
        const char* name;
    };
    const Case cases[] = {
        {AVERROR(ENOMEM), "ENOMEM"},
        {AVERROR(EINVAL), "EINVAL"},
        {AVERROR(EAGAIN), "EAGAIN"},
        {AVERROR(ETIMEDOUT), "ETIMEDOUT"},
        {AVERROR_EOF, "AVERROR_EOF"},
        {AVERROR_INVALIDDATA, "AVERROR_INVALIDDATA"},
        {AVERROR_EXTERNAL, "AVERROR_EXTERNAL"},
        {AVERROR_FILTER_NOT_FOUND, "FILTER_NOT_FOUND"},
        {AVERROR_BUG, "AVERROR_BUG"},
    };
    for (const Case& c : cases) {
        // The two families here are expected to pass FFmpeg's own codes through.
        for (int32_t family : {FB_FAMILY_DECODING, FB_FAMILY_OUTPUT}) {
            const std::string text = DescribeResult(family, c.code);
            // rfind with position 0 can match only at the start, so this is a prefix test. On
            // Linux, where ENOMEM is 12, the text must begin with "FFmpeg error -12 (".
            EXPECT_EQ(text.rfind("FFmpeg error " + std::to_string(c.code) + " (", 0), 0u) << text;
            EXPECT_NE(text.find(c.name), std::string::npos) << text;
        }
    }
    // Codes without a name of their own still say where they come from.
    for (int32_t code : {-7, -1000, INT32_MIN}) {
        const std::string text = DescribeResult(FB_FAMILY_OUTPUT, code);
        EXPECT_EQ(text.rfind("FFmpeg error", 0), 0u) << code << ": " << text;
    }
}

// Many threads at once get the same static texts (run under the thread
// sanitizer build to catch hidden shared state).
TEST(DescribeResult, ThreadsShareTheStaticTexts) {
    // Both pointers are taken before a thread starts, and the threads compare addresses, so a text
    // rebuilt in another buffer counts as a mismatch.
    const char* expected = DescribeResult(FB_FAMILY_READER, FB_READER_CANNOT_OPEN);
    const char* expectedFfmpeg = DescribeResult(FB_FAMILY_OUTPUT, AVERROR(ENOMEM));
    std::vector<std::thread> threads;
    // One counter per thread, sized beforehand: each thread writes only its own element, so the
    // counting needs no lock.
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10000; ++i) {
                if (DescribeResult(FB_FAMILY_READER, FB_READER_CANNOT_OPEN) != expected ||
                    DescribeResult(FB_FAMILY_OUTPUT, AVERROR(ENOMEM)) != expectedFfmpeg)
                    ++mismatches[t];
            }
        });
    }
    // The counters may be read only after the join, when the threads have finished writing them.
    for (std::thread& thread : threads) thread.join();
    for (int count : mismatches) EXPECT_EQ(count, 0);
}

}  // namespace
