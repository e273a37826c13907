// Exact mode on damaged files: index i names the i-th presentation time the
// scan found in every access path, and a picture that does not decode answers
// FB_VIDEO_DAMAGED_FRAME at its own index instead of lending its number to
// another picture. The damaged files are made here from clean fixtures; the
// ffmpeg program's framemd5 and ffprobe's frame times are the oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framebridge.h"
#include "image.h"
#include "media_file.h"
#include "oracle.h"
#include "video_handle.h"

namespace {

FbFrameInfo BlankInfo() {
    FbFrameInfo info{};
    info.structSize = sizeof info;
    return info;
}

std::vector<uint8_t> CutRange(std::vector<uint8_t> bytes, size_t from, size_t to) {
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                bytes.begin() + static_cast<std::ptrdiff_t>(to));
    return bytes;
}

// Zeroes `count` bytes starting `offset` bytes into the first 'mdat' box's
// payload: the sample table still lists every picture.
std::vector<uint8_t> ZeroSampleData(std::vector<uint8_t> bytes, size_t offset, size_t count) {
    const std::string box = "mdat";
    const auto at = std::search(bytes.begin(), bytes.end(), box.begin(), box.end());
    const size_t start = static_cast<size_t>(at - bytes.begin()) + box.size() + offset;
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(start),
              bytes.begin() + static_cast<std::ptrdiff_t>(start + count), 0);
    return bytes;
}

// An Annex B stream without its first IDR picture: the parameter sets stay,
// everything else before the first slice that is not IDR goes, so the
// stream starts on pictures whose reference is missing.
std::vector<uint8_t> StartOnNonIdrSlice(const std::vector<uint8_t>& bytes) {
    std::vector<size_t> starts;  // of each start code
    for (size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            starts.push_back(i > 0 && bytes[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    starts.push_back(bytes.size());
    std::vector<uint8_t> out;
    for (size_t n = 0; n + 1 < starts.size(); ++n) {
        size_t header = starts[n];
        while (bytes[header] == 0) ++header;
        const int type = bytes[header + 1] & 0x1F;
        if (type == 1) {  // the first non-IDR slice: the rest stays whole
            out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(starts[n]),
                       bytes.end());
            break;
        }
        if (type == 7 || type == 8)
            out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(starts[n]),
                       bytes.begin() + static_cast<std::ptrdiff_t>(starts[n + 1]));
    }
    return out;
}

// An Annex B stream whose sixth non-IDR slice has a header no decoder takes.
std::vector<uint8_t> BreakASliceHeader(std::vector<uint8_t> bytes) {
    int slices = 0;
    for (size_t i = 0; i + 44 < bytes.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
        if ((bytes[i + 3] & 0x1F) == 1 && ++slices == 6) {
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(i + 4),
                      bytes.begin() + static_cast<std::ptrdiff_t>(i + 43), 0xFF);
            break;
        }
        i += 2;
    }
    return bytes;
}

struct DamagedCase {
    const char* name;  // of the file made, whose extension tells its container
    const char* fixture;
    std::vector<uint8_t> (*make)(const std::vector<uint8_t>&);
};

const DamagedCase kTimedCases[] = {
    // A byte range missing from an MPEG-TS: eight pictures lose data.
    {"cut_range.ts", "h264_bframes.ts",
     [](const std::vector<uint8_t>& bytes) { return CutRange(bytes, 10100, 12000); }},
    // Zeroed sample data in an MP4: the packets are there, nine do not decode.
    {"zeroed_samples.mp4", "h264_bframes.mp4",
     [](const std::vector<uint8_t>& bytes) { return ZeroSampleData(bytes, 12000, 3000); }},
};

const DamagedCase kRawCases[] = {
    {"non_idr_start.h264", "h264_bframes.h264", StartOnNonIdrSlice},
    {"broken_slice.h264", "h264_bframes.h264",
     [](const std::vector<uint8_t>& bytes) { return BreakASliceHeader(bytes); }},
};

// The made file's name in the temporary folder.
std::string MadeName(const char* name) {
    // Tests run in parallel: each makes its own copy.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return "fb_" + TestNameOf(std::string(test->test_suite_name()) + "_" + test->name()) + "_" +
           name;
}

class DamagedFile {
public:
    explicit DamagedFile(const DamagedCase& made)
        : path_(::testing::TempDir() + MadeName(made.name)),
          oraclePath_("{temp}" + MadeName(made.name)) {
        const std::vector<uint8_t> bytes = made.make(ReadFileBytes(FixturePath(made.fixture)));
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    ~DamagedFile() { std::remove(path_.c_str()); }
    const std::string& Path() const { return path_; }
    // The same file as the oracle's commands name it: the same on every
    // system, so the answers recorded on Linux serve the Windows run.
    const std::string& OraclePath() const { return oraclePath_; }

private:
    std::string path_;
    std::string oraclePath_;
};

int64_t NumberOf(const ProbeSection& section, const std::string& key) {
    const auto found = section.find(key);
    if (found == section.end() || found->second == "N/A") return FB_NO_TIME;
    return std::strtoll(found->second.c_str(), nullptr, 10);
}

// What the ffmpeg program makes of a file, single-threaded as the library
// decodes by default.
struct Oracle {
    std::vector<std::string> md5s;  // in presentation order
    // Of the same frames: each frame's own time, which its packet gave (the
    // program labels frames with a best-effort guess that turns to decoding
    // times once damage has made presentation times look faulty).
    std::vector<int64_t> pts;
    std::vector<int64_t> packetPts;  // every packet's, sorted: the scan's times
    bool available = false;

    explicit Oracle(const std::string& path) {
        const auto lines =
            FfmpegFrameMd5("-threads 1 -i " + path + " -map 0:v:0 -fps_mode passthrough");
        const auto frames = FfprobeSections(
            "-threads 1 -select_streams v:0 -show_frames -show_entries "
            "frame=pts " +
            path);
        const auto packets =
            FfprobeSections("-select_streams v:0 -show_packets -show_entries packet=pts " + path);
        if (!lines || !frames || !packets) return;
        for (const std::string& line : *lines) md5s.push_back(Md5Of(line));
        for (const ProbeSection& section : *frames)
            if (section.at("section") == "frame") pts.push_back(NumberOf(section, "pts"));
        for (const ProbeSection& section : *packets)
            if (section.at("section") == "packet") packetPts.push_back(NumberOf(section, "pts"));
        std::sort(packetPts.begin(), packetPts.end());
        available = true;
    }

    std::string Md5AtPts(int64_t wanted) const {
        for (size_t i = 0; i < pts.size(); ++i)
            if (pts[i] == wanted) return md5s[i];
        return std::string();
    }
};

class DamagedTimedTest : public ::testing::TestWithParam<DamagedCase> {
protected:
    void SetUp() override {
        file_ = std::make_unique<DamagedFile>(GetParam());
        oracle_ = std::make_unique<Oracle>(file_->OraclePath());
        if (!oracle_->available) GTEST_SKIP() << "no ffmpeg oracle for: " << file_->OraclePath();
        ASSERT_EQ(oracle_->md5s.size(), oracle_->pts.size());
        // The file is damaged as meant: some pictures do not decode.
        ASSERT_LT(oracle_->md5s.size(), oracle_->packetPts.size());
        ASSERT_EQ(fbVideoOpen(file_->Path().c_str(), nullptr, &video_.value), FB_VIDEO_OK);
        AvpStreamInfo info{};
        info.structSize = sizeof info;
        ASSERT_EQ(fbVideoGetStreamInfo(video_.value, &info), FB_VIDEO_OK);
        info_ = info;
        ASSERT_EQ(fbVideoSetOutput(video_.value, FB_PIXEL_CODE_YUV420P, 0, 0, 0), FB_VIDEO_OK);
        bufferSize_ = fbVideoBufferSize(video_.value);
        image_.resize(static_cast<size_t>(bufferSize_));
    }

    int64_t Count() const { return static_cast<int64_t>(oracle_->packetPts.size()); }
    bool Decodes(int64_t index) const {
        return !oracle_->Md5AtPts(oracle_->packetPts[index]).empty();
    }

    // Index i is the picture with the scan's i-th time, with the program's
    // pixels for it, or damaged: always damaged where the program has no
    // such picture, and possibly where a picture decoded after a refused
    // packet of its group (its pixels depend on what was decoded before).
    void ExpectIndex(int32_t result, const uint8_t* image, const FbFrameInfo& info, int64_t index) {
        const int64_t pts = oracle_->packetPts[index];
        const std::string expected = oracle_->Md5AtPts(pts);
        const auto seen = answers_.emplace(index, result);
        EXPECT_EQ(seen.first->second, result) << "index " << index << " answers differently";
        if (result == FB_VIDEO_DAMAGED_FRAME) return;
        ASSERT_EQ(result, FB_VIDEO_OK) << "index " << index;
        EXPECT_FALSE(expected.empty()) << "index " << index << ": the program has no picture";
        EXPECT_EQ(info.pts, pts) << "index " << index;
        EXPECT_EQ(::Md5Hex(image, static_cast<size_t>(bufferSize_)), expected) << "index " << index;
    }

    void TearDown() override {
        if (answers_.empty()) return;
        // Damage stays where it is: the pictures before it are all there.
        int64_t delivered = 0;
        for (const auto& answer : answers_) delivered += answer.second == FB_VIDEO_OK;
        EXPECT_GE(delivered, Count() / 2);
    }

    std::map<int64_t, int32_t> answers_;  // the first answer for each index
    std::unique_ptr<DamagedFile> file_;
    std::unique_ptr<Oracle> oracle_;
    VideoHandle video_;
    AvpStreamInfo info_{};
    int64_t bufferSize_ = 0;
    std::vector<uint8_t> image_;
};

TEST_P(DamagedTimedTest, FrameCountIsTheScannedCount) { EXPECT_EQ(info_.frameCount, Count()); }

TEST_P(DamagedTimedTest, EveryIndexInAnyOrderIsItsOwnPictureOrDamaged) {
    std::vector<int64_t> order(static_cast<size_t>(Count()));
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int64_t>(i);
    std::vector<int64_t> shuffled = order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(31));
    for (const std::vector<int64_t>* indices : {&order, &shuffled})
        for (int64_t index : *indices) {
            FbFrameInfo info = BlankInfo();
            std::fill(image_.begin(), image_.end(), 0x5A);
            const int32_t result =
                fbVideoFrameAtIndex(video_.value, index, image_.data(), bufferSize_, &info);
            ExpectIndex(result, image_.data(), info, index);
            // A damaged picture writes nothing.
            if (result == FB_VIDEO_DAMAGED_FRAME) {
                EXPECT_TRUE(std::all_of(image_.begin(), image_.end(),
                                        [](uint8_t byte) { return byte == 0x5A; }));
                EXPECT_EQ(info.pts, 0);
            }
        }
}

// The i-th NextFrame answers as FrameAtIndex(i): a damaged picture takes its
// own call, and the next call goes on with the next index.
TEST_P(DamagedTimedTest, NextFrameWalksTheSameIndices) {
    for (int64_t index = 0; index < Count(); ++index) {
        FbFrameInfo info = BlankInfo();
        const int32_t result = fbVideoNextFrame(video_.value, image_.data(), bufferSize_, &info);
        ExpectIndex(result, image_.data(), info, index);
    }
    EXPECT_EQ(fbVideoNextFrame(video_.value, image_.data(), bufferSize_, nullptr),
              FB_VIDEO_OUT_OF_RANGE);
    // After a damaged index reached directly, NextFrame goes on after it.
    for (int64_t index = 0; index + 1 < Count(); ++index) {
        if (Decodes(index)) continue;
        FbFrameInfo info = BlankInfo();
        ExpectIndex(fbVideoFrameAtIndex(video_.value, index, image_.data(), bufferSize_, &info),
                    image_.data(), info, index);
        ExpectIndex(fbVideoNextFrame(video_.value, image_.data(), bufferSize_, &info),
                    image_.data(), info, index + 1);
    }
}

TEST_P(DamagedTimedTest, TimesNameTheSamePictures) {
    const double unit = static_cast<double>(info_.timeBaseNum) / info_.timeBaseDen;
    for (int64_t index = 0; index < Count(); ++index) {
        FbFrameInfo info = BlankInfo();
        const int32_t result = fbVideoFrameAtTime(video_.value, oracle_->packetPts[index] * unit,
                                                  image_.data(), bufferSize_, &info);
        ExpectIndex(result, image_.data(), info, index);
    }
}

TEST_P(DamagedTimedTest, BatchesGiveTheSamePicturesAndRefuseADamagedOne) {
    std::vector<int64_t> good;  // from the end, so the batch sorts them
    int64_t damaged = -1;
    for (int64_t index = Count() - 1; index >= 0; --index) {
        FbFrameInfo info = BlankInfo();
        const int32_t result =
            fbVideoFrameAtIndex(video_.value, index, image_.data(), bufferSize_, &info);
        ExpectIndex(result, image_.data(), info, index);
        if (result == FB_VIDEO_OK)
            good.push_back(index);
        else
            damaged = index;
    }
    ASSERT_GE(damaged, 0);
    std::vector<uint8_t> images(static_cast<size_t>(bufferSize_) * good.size());
    std::vector<FbFrameInfo> infos(good.size(), BlankInfo());
    ASSERT_EQ(fbVideoFramesAtIndices(video_.value, good.data(), static_cast<int32_t>(good.size()),
                                     images.data(), bufferSize_, infos.data()),
              FB_VIDEO_OK);
    for (size_t k = 0; k < good.size(); ++k)
        ExpectIndex(FB_VIDEO_OK, images.data() + k * bufferSize_, infos[k], good[k]);
    const int64_t withDamage[] = {0, damaged, Count() - 1};
    EXPECT_EQ(fbVideoFramesAtIndices(video_.value, withDamage, 3, images.data(), bufferSize_,
                                     infos.data()),
              FB_VIDEO_DAMAGED_FRAME);
}

INSTANTIATE_TEST_SUITE_P(Damaged, DamagedTimedTest, ::testing::ValuesIn(kTimedCases),
                         [](const auto& info) { return TestNameOf(info.param.name); });

// A stream without times counts its pictures: frame i is the i-th picture
// the decoder gives. Leading pictures that do not decode are not counted;
// when a later one does not decode, the indices from the decoded count up to
// frameCount answer FB_VIDEO_DAMAGED_FRAME, in every access path.
class DamagedRawTest : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedRawTest, CountAndFramesAgreeWithTheDecodedPictures) {
    const DamagedFile file(GetParam());
    ORACLE_OR_SKIP(expected,
                   "-threads 1 -i " + file.OraclePath() + " -map 0:v:0 -fps_mode passthrough");
    const bool leading = std::string(GetParam().name) == "non_idr_start.h264";
    VideoHandle video;
    ASSERT_EQ(fbVideoOpen(file.Path().c_str(), nullptr, &video.value), FB_VIDEO_OK);
    AvpStreamInfo info{};
    info.structSize = sizeof info;
    ASSERT_EQ(fbVideoGetStreamInfo(video.value, &info), FB_VIDEO_OK);
    const int64_t decoded = static_cast<int64_t>(expected.size());
    const int64_t count = info.frameCount;
    if (leading)
        EXPECT_EQ(count, decoded);
    else
        EXPECT_EQ(count, decoded + 1);  // the broken picture is counted
    ASSERT_EQ(fbVideoSetOutput(video.value, FB_PIXEL_CODE_YUV420P, 0, 0, 0), FB_VIDEO_OK);
    const int64_t size = fbVideoBufferSize(video.value);
    std::vector<uint8_t> image(static_cast<size_t>(size));
    for (int64_t index : {count - 1, int64_t{0}, decoded - 1, count / 2, decoded - 2}) {
        const int32_t result = fbVideoFrameAtIndex(video.value, index, image.data(), size, nullptr);
        if (index >= decoded) {
            EXPECT_EQ(result, FB_VIDEO_DAMAGED_FRAME) << "index " << index;
            continue;
        }
        ASSERT_EQ(result, FB_VIDEO_OK) << "index " << index;
        EXPECT_EQ(::Md5Hex(image.data(), image.size()), Md5Of(expected[index])) << index;
    }
    EXPECT_EQ(fbVideoFrameAtIndex(video.value, count, image.data(), size, nullptr),
              FB_VIDEO_OUT_OF_RANGE);
    VideoHandle sequential;
    ASSERT_EQ(fbVideoOpen(file.Path().c_str(), nullptr, &sequential.value), FB_VIDEO_OK);
    ASSERT_EQ(fbVideoSetOutput(sequential.value, FB_PIXEL_CODE_YUV420P, 0, 0, 0), FB_VIDEO_OK);
    for (int64_t index = 0; index < count; ++index) {
        const int32_t result = fbVideoNextFrame(sequential.value, image.data(), size, nullptr);
        if (index >= decoded) {
            EXPECT_EQ(result, FB_VIDEO_DAMAGED_FRAME) << "index " << index;
            continue;
        }
        ASSERT_EQ(result, FB_VIDEO_OK) << "index " << index;
        EXPECT_EQ(::Md5Hex(image.data(), image.size()), Md5Of(expected[index])) << index;
    }
    EXPECT_EQ(fbVideoNextFrame(sequential.value, image.data(), size, nullptr),
              FB_VIDEO_OUT_OF_RANGE);
}

INSTANTIATE_TEST_SUITE_P(Damaged, DamagedRawTest, ::testing::ValuesIn(kRawCases),
                         [](const auto& info) { return TestNameOf(info.param.name); });

}  // namespace
