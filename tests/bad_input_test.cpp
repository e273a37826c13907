// Bad inputs at every exported function: null pointers where the header
// allows them, negative and huge sizes, INT_MAX widths, codes outside the
// tables, empty handles, formats libswscale refuses. Each row states the
// documented answer; none may crash. Arguments the header requires to be
// valid (a reader's output pointers, a handle variable's address) are not
// varied.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "decode_loop.h"
#include "framebridge.h"
#include "media_file.h"

namespace {

// NaN compares false with any number, so a range check built from "below the start" or "past the
// end" tests lets it through unless it is looked for. The two seeking families are held to
// different answers: avpSeekNearestKeyframe gives FB_READER_OUT_OF_RANGE, while fbVideoFrameAtTime
// gives FB_VIDEO_BAD_ARGUMENT.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity, unlike NaN, is an ordered value, so both families are expected to answer it as out of
// range. The reader rows try both signs; the video row tries the positive one, and its lower bound
// is probed with -0.001 instead.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The handles a row works on, made on first use and released at the end.
class Handles {
public:
    // Slots that no row asked for are still NULL here. FreeDecoder and FreeColorConvertor take the
    // slot's address and accept a NULL inside it, which the EmptyHandleTwice rows check, so they
    // need no guard. The member named empty is left out because rows expect it to stay NULL.
    ~Handles() {
        FreeDecoder(&neverOpened_);
        FreeDecoder(&opened_);
        FreeDecoder(&withFrame_);
        FreeDecoder(&cuda_);
        FreeColorConvertor(&converter_);
        // avpClose takes the handle itself and answers FB_READER_NULL_HANDLE for NULL, so it is
        // called just for a reader that was opened.
        if (reader_) avpClose(reader_);
    }

    // Rows pass the address of this member to test a valid handle variable that holds nothing.
    // That is a different case from a NULL address, which the kNullRows table covers. Keep it
    // NULL: a row that stored a real handle here would leak it, since the destructor does not look
    // at it.
    void* empty = nullptr;

    // Made without a codec (Create): never openable.
    void** NeverOpened() {
        // The test on the slot makes repeated calls within one row return the same decoder, so a
        // row can change a setting with one call and read it back with the next. State does not
        // carry over to other rows, because each test body builds its own Handles.
        if (!neverOpened_) {
            // EXPECT is used rather than ASSERT because ASSERT returns without a value and so
            // cannot appear in a function returning a pointer. A failed creation marks the test as
            // failed and the row then goes on with whatever the slot holds.
            EXPECT_EQ(Create(&neverOpened_), FB_DECODE_OK);
        }
        // The exported decoder functions take the address of the handle variable, so the accessors
        // hand out the slot's address and not the handle.
        return &neverOpened_;
    }
    // An H.264 decoder opened without set-up bytes, nothing sent.
    void** Opened() {
        if (!opened_) {
            EXPECT_EQ(CreateEX(&opened_, FB_CODEC_H264), FB_DECODE_OK);
            // Setting the extradata is the step that opens the codec, even with no bytes to give.
            // Leaving it out would turn this into the never-opened case: SendPacket and
            // ReceiveFrame would answer FB_DECODE_INVALID and the rows that expect FB_DECODE_AGAIN
            // would fail.
            EXPECT_EQ(SetExtradataBuffer(&opened_, nullptr, 0), FB_DECODE_OK);
        }
        return &opened_;
    }
    // An H.264 decoder holding its first decoded frame.
    void** WithFrame() {
        if (!withFrame_) {
            // The clip is read again for each row that needs a frame, since the decoder lives no
            // longer than the row's Handles. Rows that can do without a decoded frame should use
            // Opened, which reads no file.
            const MediaFile file = ReadMediaFile(FixturePath("h264_bframes.h264"));
            EXPECT_EQ(CreateEX(&withFrame_, FB_CODEC_H264), FB_DECODE_OK);
            EXPECT_EQ(OpenFor(&withFrame_, file), FB_DECODE_OK);
            bool received = false;
            // Packets go in one at a time until a frame comes out. A decoder may need several
            // packets before its first frame, so a nonzero answer from ReceiveFrame just means
            // another turn. The loop must stop at the first success: a further ReceiveFrame that
            // fails drops the held frame, as the FillOutBuffer_AfterFailedReceive_NoFrame row
            // shows.
            for (size_t i = 0; i < file.packets.size() && !received; ++i) {
                const MediaPacket& packet = file.packets[i];
                EXPECT_EQ(SendPacket(&withFrame_, packet.bytes.data(),
                                     static_cast<int32_t>(packet.bytes.size())), FB_DECODE_OK);
                received = ReceiveFrame(&withFrame_) == 0;
            }
            // If the clip ends without a frame, the failure is reported here as a set-up problem.
            // Without this line the row would fail later with a puzzling "no frame" code. The
            // decoder is still returned, because an expectation does not stop the function.
            EXPECT_TRUE(received);
        }
        return &withFrame_;
    }
    // A CUDA decoder: made without looking for a device, never opened.
    void** Cuda() {
        if (!cuda_) {
            // Creation is expected to succeed on a machine without a GPU, so rows that use this
            // decoder run anywhere. They must expect answers that are decided before a device is
            // needed, such as a refused thread count or FB_PLANES_IN_GPU_MEMORY.
            EXPECT_EQ(CreateGpuCuda(&cuda_, FB_CODEC_H264, 0), FB_DECODE_OK);
        }
        return &cuda_;
    }
    // The settings are usable ones: format 0, which is yuv420p, at 64x48 to BGR24 at the same
    // size. A row that then passes a NULL input or output therefore fails because of that argument
    // and not because the converter was unusable. One output image takes 64 * 48 * 3 = 9216 bytes,
    // well inside the 1 MiB buffer.
    void** Converter() {
        if (!converter_) {
            EXPECT_EQ(CreateColorConvertor(&converter_, 0, 64, 48, FB_PIXEL_CODE_BGR24, 64, 48,
                                           SWS_BILINEAR), FB_CONVERT_OK);
        }
        return &converter_;
    }
    // Returns the handle by value, unlike the decoder accessors, because the avp functions take
    // the handle itself. The reader keeps its position between calls in one row, so the order of
    // reads and seeks in a row matters.
    void* Reader() {
        if (!reader_) {
            EXPECT_EQ(avpOpen(FixturePath("h264_bframes.mp4").c_str(), &reader_), FB_READER_OK);
        }
        return reader_;
    }

    // The fill value 0xEE lets a row tell that a refused call left the buffer alone. The vector is
    // built with parentheses on the right of an equals sign because a default member initializer
    // cannot start with them, and braces would pick the constructor that takes a list of elements.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 20, 0xEE);
    // These two arrays hold indeterminate values until FillSentinels runs, so a row must call it
    // before it uses SentinelsUntouched or PlanesCleared.
    uint8_t* planes[8];
    int32_t lineSizes[8];
    int32_t format = 0x55, width = 0x55, height = 0x55;

    // Puts a recognisable value in each output a plane query can write. This object's own address
    // serves as the plane pointer: it is not NULL and no image plane can start there, so both
    // clearing an entry and filling it in show up afterwards. Call it immediately before the
    // function under test.
    void FillSentinels() {
        for (int i = 0; i < 8; ++i) {
            planes[i] = reinterpret_cast<uint8_t*>(this);
            lineSizes[i] = 0x55;
        }
        format = width = height = 0x55;
    }
    // Answers true when the 8 plane pointers, the 8 line sizes and the three scalars still hold
    // what FillSentinels stored. One changed value is enough for false, so this also catches a
    // call that fills part of its outputs before it refuses.
    bool SentinelsUntouched() const {
        for (int i = 0; i < 8; ++i)
            if (planes[i] != reinterpret_cast<const uint8_t*>(this) || lineSizes[i] != 0x55)
                return false;
        return format == 0x55 && width == 0x55 && height == 0x55;
    }
    // For calls that must zero the arrays when they fail, as opposed to leaving them as they were.
    // It looks at all 8 entries, not just the planes the format has, and ignores format, width and
    // height. After FillSentinels a true answer proves that the call did the clearing, since no
    // entry was zero before.
    bool PlanesCleared() const {
        for (int i = 0; i < 8; ++i)
            if (planes[i] || lineSizes[i]) return false;
        return true;
    }

private:
    // NULL in one of these slots means "not made yet". The accessors and the destructor both
    // depend on that, so a new slot needs the same initial value and its own release in the
    // destructor.
    void* neverOpened_ = nullptr;
    void* opened_ = nullptr;
    void* withFrame_ = nullptr;
    void* cuda_ = nullptr;
    void* converter_ = nullptr;
    void* reader_ = nullptr;
};

// A software pixel format libswscale does not read (found at run time, so
// the row follows the FFmpeg build).
int32_t FormatSwscaleDoesNotRead() {
    // Walks FFmpeg's format numbers from 0 and returns the first match. Numbers without a
    // descriptor are skipped. Hardware formats are skipped too, because the
    // CreateColorConvertor_HardwareInputFormat row covers that case with AV_PIX_FMT_CUDA and would
    // otherwise be tested twice.
    for (int format = 0; format < AV_PIX_FMT_NB; ++format) {
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
        if (descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL) &&
            !sws_isSupportedInput(static_cast<AVPixelFormat>(format)))
            return format;
    }
    // Reached when libswscale reads every software format of the build. The row that uses this
    // then repeats the AV_PIX_FMT_NONE case, which has the same expected answer, so it still
    // passes.
    return AV_PIX_FMT_NONE;
}

// A converter made from the settings: Create answers 0 with a handle, and
// every Convert answers -1 without writing.
int32_t ConvertWith(Handles& h, int32_t inFormat, int32_t inW, int32_t inH, int32_t outCode,
                    int32_t outW, int32_t outH, int32_t flags) {
    // -100 marks a creation that failed or gave no handle. It differs from the FB_CONVERT_FAILED
    // these rows expect, so a row cannot pass because the wrong step refused the settings.
    void* converter = nullptr;
    if (CreateColorConvertor(&converter, inFormat, inW, inH, outCode, outW, outH, flags) != 0 ||
        !converter)
        return -100;
    // Real, non-NULL input, so that the refusal can be put down to the settings. A 64x48 yuv420p
    // image would need 64 * 48 * 3 / 2 = 4608 bytes of it.
    const std::vector<uint8_t> input(1 << 20, 0x80);
    const int32_t result = Convert(&converter, input.data(), 0, h.buffer.data());
    // Unusable settings still give a real converter object, which has to be freed like a working
    // one.
    FreeColorConvertor(&converter);
    // Samples the first output byte against the fill value. This works because the Handles object
    // is new for each row, so nothing else has written to the buffer.
    EXPECT_EQ(h.buffer[0], 0xEE);
    return result;
}

// For paths that must not open: besides returning the code for the row to compare, it checks that
// the handle came back NULL. A path expected to open would fail here, so such a row has to call
// avpOpen directly, as Handles::Reader does.
int32_t OpenPath(const char* path) {
    // A variable is in scope in its own initializer, so its address is a convenient non-NULL start
    // value. Starting from NULL would prove nothing, since a call that forgot to clear the handle
    // would look the same.
    void* reader = &reader;  // must come back NULL
    const int32_t result = avpOpen(path, &reader);
    EXPECT_EQ(reader, nullptr);
    if (reader) avpClose(reader);
    return result;
}

// The in-memory counterpart of OpenPath, with the same demand that the handle comes back NULL. The
// block and size go through unchanged, so a row can pair a real block with a size of 0, -1 or
// INT_MIN, or a NULL block with a plausible size such as 4096.
int32_t OpenMemory(const uint8_t* block, int32_t size) {
    void* reader = &reader;
    const int32_t result = avpOpenMemory(block, size, &reader);
    EXPECT_EQ(reader, nullptr);
    if (reader) avpClose(reader);
    return result;
}

// The static local reads the fixture once per process, on first use. Returning a reference keeps
// data() pointing at the same storage for the whole run, so a row can take data() and size() in
// separate calls and they belong together.
const std::vector<uint8_t>& RandomBytes() {
    static const std::vector<uint8_t> bytes = ReadFileBytes(FixturePath("random_bytes.bin"));
    return bytes;
}

// One entry of the main table. The name doubles as the test's name, so it must be unique and made
// of letters, digits and underscores. The expected value is a plain integer because the rows mix
// several families of result codes, as well as plain counts and FFmpeg format numbers.
struct Row {
    const char* name;  // the function, then the case
    int32_t expected;
    // Receives the Handles of the running test and returns the value to compare. Further checks
    // inside the call use EXPECT, which can fail the test even when the returned code matches.
    std::function<int32_t(Handles&)> call;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter,
// so it has to stay in the same namespace as Row. Without it a failure would show the struct as
// raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Sixteen bytes: the five listed here and eleven zeros. Rows that pass a size of 5 cover just the
// listed ones. The array's address is also used as a known non-NULL start value for data pointers
// that a refused call must leave alone.
const uint8_t kBytes[16] = {0, 0, 0, 1, 0x65};

// A video of the B-frame MP4, BGR24 at 176x144, closed at the end of the row.
struct OpenVideo {
    void* value = nullptr;
    // A constructor cannot use ASSERT, so a failed open is recorded and the row continues. Its
    // later calls then work on whatever fbVideoOpen left in value.
    OpenVideo() { EXPECT_EQ(fbVideoOpen(FixturePath("h264_bframes.mp4").c_str(), nullptr, &value), FB_VIDEO_OK); }
    // No guard is needed, in contrast to avpClose in Handles: fbVideoClose accepts NULL and
    // answers FB_VIDEO_OK, which the fbVideoClose_Null row checks.
    ~OpenVideo() { fbVideoClose(value); }
    // A copy would hold the same handle, and both destructors would close it.
    OpenVideo(const OpenVideo&) = delete;
    OpenVideo& operator=(const OpenVideo&) = delete;
};

// Runs a delivering call on a fresh video with a sentinel-filled buffer and
// info; a refused call must leave both untouched.
int32_t VideoDeliveryRow(const std::function<int32_t(void*, uint8_t*, FbFrameInfo*)>& call) {
    // A new video for each row means that fbVideoNextFrame starts at the first frame and that no
    // output setting from another row is in force.
    OpenVideo video;
    // One BGR24 frame of this clip takes 176 * 144 * 3 = 76032 bytes, so four times that, 304128
    // bytes, has room to spare for the batch rows, which ask for two frames at most.
    std::vector<uint8_t> buffer(176 * 144 * 3 * 4, 0xEE);
    FbFrameInfo info{};
    // A correct structSize makes info valid before the call. Rows that test a bad size lower it
    // inside their own lambda, which runs after this line.
    info.structSize = sizeof info;
    // No real frame has a negative width, so -7 still being there afterwards shows that info was
    // not filled in.
    info.width = -7;
    const int32_t result = call(video.value, buffer.data(), &info);
    // Applies to any refused call, including rows whose names do not end in WritesNothing. A call
    // that answers 0 skips both checks, so for rows such as fbVideoNextFrame_NullInfo the returned
    // code is the whole test.
    if (result != 0) {
        EXPECT_EQ(info.width, -7);
        // Compares the full buffer and not just its start, so a batch call that writes its first
        // frame before it notices a bad second index is caught. With indices 3 and 50, for
        // example, frame 3 must not have been delivered.
        for (uint8_t byte : buffer) EXPECT_EQ(byte, 0xEE);
    }
    return result;
}

// For option strings that must be refused: the source is a clip that opens with default options,
// so the option is the sole reason to fail. An accepted string would fail the NULL check here,
// which is why fbVideoOpen_FfmpegOptionTaken opens its video itself.
int32_t VideoOpenRow(const char* options) {
    // Any non-NULL value would do. It shows that a refused open clears the caller's handle rather
    // than leaving it as it was.
    void* video = reinterpret_cast<void*>(1);
    const int32_t result = fbVideoOpen(FixturePath("h264_bframes.mp4").c_str(), options, &video);
    EXPECT_EQ(video, nullptr);
    fbVideoClose(video);
    return result;
}

// A source of no bytes at all.
FbIoCallbacks NothingToRead() {
    // Braces zero the struct, so whatever is not set below is 0 or NULL. structSize has to be
    // filled in as well, because an open with a smaller size is refused before the source matters.
    FbIoCallbacks io{};
    io.structSize = sizeof io;
    // A lambda without captures converts to the plain function pointer that the struct holds. It
    // returns 0 without touching the buffer.
    io.read = [](void*, uint8_t*, int32_t) -> int32_t { return 0; };
    return io;
}

// Opens (a video when `video`) on NothingToRead as `change` leaves it (NULL
// when it answers false); the handle must stay NULL.
int32_t CallbacksOpenRow(bool video, bool (*change)(FbIoCallbacks*)) {
    // Works on its own copy of the callbacks, which change edits in place before the open. Its
    // return value picks what is passed on: true gives the edited struct, false gives NULL. So
    // "io->read = nullptr; return true" tests a struct without a read function, while a bare
    // "return false" tests no struct at all.
    FbIoCallbacks io = NothingToRead();
    const FbIoCallbacks* given = change(&io) ? &io : nullptr;
    void* handle = reinterpret_cast<void*>(1);
    // Both families receive the same callbacks but answer in their own codes: a NULL struct gives
    // FB_VIDEO_BAD_ARGUMENT from one and FB_READER_BAD_ARGUMENT from the other. The row's expected
    // value has to match the flag it passes.
    const int32_t result = video ? fbVideoOpenCallbacks(given, nullptr, &handle)
                                 : avpOpenCallbacks(given, nullptr, 1000, &handle);
    EXPECT_EQ(handle, nullptr);
    return result;
}

// A list asked for with capacity 0 (and then 1, short for the clip's list)
// gives its count and writes nothing into the array.
int32_t ListRow(int32_t (*list)(void*, int64_t*, int64_t, int64_t*)) {
    // Serves fbVideoKeyframeIndices and fbVideoFrameTimes, which share this signature. It follows
    // the usual two-step use: ask with capacity 0 to learn the count, then ask again with an
    // array. Here the second array is kept too short on purpose.
    OpenVideo video;
    // Starting at -1 means that the check for more than 1 also proves the count was written,
    // although the call answered FB_VIDEO_BUFFER_TOO_SMALL. More than one entry is required, or
    // the array of one below would be long enough.
    int64_t count = -1;
    const int32_t result = list(video.value, nullptr, 0, &count);
    EXPECT_GT(count, 1);
    // With room for one entry and a longer list, the call must not deliver a partial list, so the
    // -7 stays.
    int64_t one = -7;
    EXPECT_EQ(list(video.value, &one, 1, &count), FB_VIDEO_BUFFER_TOO_SMALL);
    EXPECT_EQ(one, -7);
    // The answer of the capacity-0 call goes back to the row. The answer of the second call has
    // already been checked above.
    return result;
}

// Each entry runs as a separate test with new Handles, so entries do not depend on their order.
// Where a lambda folds a side check into its result it returns a number the row does not expect,
// such as 1 or -100. The rule of thumb for a new entry is to make one argument bad and keep the
// others valid, so that the code can be put down to that argument.
const Row kRows[] = {
    // Decoder creation and the calls kept for older hosts.
    {"Create_GivesAHandle", FB_DECODE_OK, [](Handles& h) { return h.NeverOpened() && *h.NeverOpened() ? 0 : 1; }},
    {"CreateEX_CodeOutsideTheTable_OpenFails", FB_DECODE_ERROR,
     [](Handles&) {
         // An unknown codec code is accepted when the decoder is made and refused when it is
         // opened. Both answers are checked, so moving the refusal into CreateEX would fail this
         // row.
         DecoderHandle decoder;
         EXPECT_EQ(CreateEX(&decoder, INT_MAX), FB_DECODE_OK);
         return SetExtradataBuffer(&decoder, nullptr, 0);
     }},
    {"CreateEX_FfmpegNumberInsteadOfCode_OpenFails", FB_DECODE_ERROR,
     [](Handles&) {
         // The library has its own codec codes, so a host that passes FFmpeg's number gets a
         // decoder that will not open, rather than an H.264 one.
         DecoderHandle decoder;
         EXPECT_EQ(CreateEX(&decoder, 27 /* FFmpeg's H.264 id */), 0);
         return SetExtradataBuffer(&decoder, nullptr, 0);
     }},
    {"CreateEX_NegativeCode_OpenFails", FB_DECODE_ERROR,
     [](Handles&) {
         // A negative code takes the same path as one that is too large: the decoder is made, then
         // opening it fails.
         DecoderHandle decoder;
         EXPECT_EQ(CreateEX(&decoder, -1), FB_DECODE_OK);
         return SetExtradataBuffer(&decoder, nullptr, 0);
     }},
    {"Init_Zero", 0, [](Handles&) { return Init(); }},
    {"EnableDxvaAccel_Zero", 0, [](Handles&) { return EnableDxvaAccel(); }},
    {"IsDxvaAccelEnabled_AfterEnable_Zero", 0,
     [](Handles&) { return EnableDxvaAccel() + IsDxvaAccelEnabled(); }},

    // SetInputBuffer
    {"SetInputBuffer_EmptyHandle", FB_DECODE_ERROR, [](Handles& h) { return SetInputBuffer(&h.empty, kBytes, 5); }},
    {"SetInputBuffer_NegativeSize", FB_DECODE_ERROR, [](Handles& h) { return SetInputBuffer(h.Opened(), kBytes, -1); }},
    {"SetInputBuffer_MinimumSize", FB_DECODE_ERROR, [](Handles& h) { return SetInputBuffer(h.Opened(), kBytes, INT_MIN); }},
    {"SetInputBuffer_NullBytesWithSize", FB_DECODE_ERROR, [](Handles& h) { return SetInputBuffer(h.Opened(), nullptr, 5); }},
    {"SetInputBuffer_NullBytesHugeSize", FB_DECODE_ERROR, [](Handles& h) { return SetInputBuffer(h.Opened(), nullptr, INT_MAX); }},
    {"SetInputBuffer_NullBytesSizeZero", FB_DECODE_OK, [](Handles& h) { return SetInputBuffer(h.Opened(), nullptr, 0); }},
    {"SetInputBuffer_NeverOpenedDecoder", FB_DECODE_OK, [](Handles& h) { return SetInputBuffer(h.NeverOpened(), kBytes, 5); }},

    // SetExtradataBuffer
    {"SetExtradataBuffer_EmptyHandle", FB_DECODE_ERROR, [](Handles& h) { return SetExtradataBuffer(&h.empty, nullptr, 0); }},
    {"SetExtradataBuffer_DecoderWithoutCodec", FB_DECODE_ERROR,
     [](Handles& h) { return SetExtradataBuffer(h.NeverOpened(), nullptr, 0); }},
    {"SetExtradataBuffer_NegativeSize", FB_DECODE_ERROR, [](Handles& h) { return SetExtradataBuffer(h.Opened(), kBytes, -5); }},
    {"SetExtradataBuffer_NullBytesWithSize", FB_DECODE_ERROR,
     [](Handles& h) { return SetExtradataBuffer(h.Opened(), nullptr, 16); }},
    {"SetExtradataBuffer_NullBytesHugeSize", FB_DECODE_ERROR,
     [](Handles& h) { return SetExtradataBuffer(h.Opened(), nullptr, INT_MAX); }},
    {"SetExtradataBuffer_FailureKeepsTheOpenDecoder", FB_DECODE_AGAIN,
     [](Handles& h) {
         // The refused extradata must leave the decoder open and usable. ReceiveFrame tells the
         // two states apart: an open decoder that was sent nothing answers FB_DECODE_AGAIN, while
         // one that is not open answers FB_DECODE_INVALID.
         EXPECT_EQ(SetExtradataBuffer(h.Opened(), nullptr, -1), FB_DECODE_ERROR);
         return ReceiveFrame(h.Opened());
     }},

    // SendPacket
    {"SendPacket_EmptyHandle", FB_DECODE_ERROR, [](Handles& h) { return SendPacket(&h.empty, kBytes, 5); }},
    {"SendPacket_NeverOpened", FB_DECODE_INVALID, [](Handles& h) { return SendPacket(h.NeverOpened(), kBytes, 5); }},
    {"SendPacket_SizeZero", FB_DECODE_INVALID, [](Handles& h) { return SendPacket(h.Opened(), kBytes, 0); }},
    {"SendPacket_NegativeSize", FB_DECODE_ERROR, [](Handles& h) { return SendPacket(h.Opened(), kBytes, -1); }},
    {"SendPacket_NullBytesWithSize", FB_DECODE_ERROR, [](Handles& h) { return SendPacket(h.Opened(), nullptr, 5); }},
    {"SendPacket_NullBytesHugeSize", FB_DECODE_ERROR,
     [](Handles& h) { return SendPacket(h.Opened(), nullptr, INT_MAX); }},
    {"SendPacket_WhileDraining", FB_DECODE_END_OF_STREAM,
     [](Handles& h) {
         // The end of stream is accepted although no packet was sent before it. From then on the
         // decoder is draining and refuses new packets with FB_DECODE_END_OF_STREAM.
         EXPECT_EQ(SendEndOfStream(h.Opened()), FB_DECODE_OK);
         return SendPacket(h.Opened(), kBytes, 5);
     }},

    // ReceiveFrame, SendEndOfStream, FlushDecoder
    {"ReceiveFrame_EmptyHandle", FB_DECODE_ERROR, [](Handles& h) { return ReceiveFrame(&h.empty); }},
    {"ReceiveFrame_NeverOpened", FB_DECODE_INVALID, [](Handles& h) { return ReceiveFrame(h.NeverOpened()); }},
    {"ReceiveFrame_NothingSent", FB_DECODE_AGAIN, [](Handles& h) { return ReceiveFrame(h.Opened()); }},
    {"SendEndOfStream_EmptyHandle", FB_DECODE_ERROR, [](Handles& h) { return SendEndOfStream(&h.empty); }},
    {"SendEndOfStream_NeverOpened", FB_DECODE_INVALID, [](Handles& h) { return SendEndOfStream(h.NeverOpened()); }},
    {"SendEndOfStream_Twice", FB_DECODE_END_OF_STREAM,
     [](Handles& h) {
         // The first call starts the draining and must succeed. The second finds the decoder
         // already draining and gets the same answer that a packet would.
         EXPECT_EQ(SendEndOfStream(h.Opened()), FB_DECODE_OK);
         return SendEndOfStream(h.Opened());
     }},
    {"FlushDecoder_EmptyHandle", FB_DECODE_ERROR, [](Handles& h) { return FlushDecoder(&h.empty); }},
    {"FlushDecoder_NeverOpened", FB_DECODE_INVALID, [](Handles& h) { return FlushDecoder(h.NeverOpened()); }},

    // SetDecoderThreadCount
    {"SetDecoderThreadCount_EmptyHandle", FB_DECODE_ERROR, [](Handles& h) { return SetDecoderThreadCount(&h.empty, 1); }},
    {"SetDecoderThreadCount_MinusOne", FB_DECODE_INVALID, [](Handles& h) { return SetDecoderThreadCount(h.Opened(), -1); }},
    {"SetDecoderThreadCount_Minimum", FB_DECODE_INVALID, [](Handles& h) { return SetDecoderThreadCount(h.Opened(), INT_MIN); }},
    {"SetDecoderThreadCount_65", FB_DECODE_INVALID, [](Handles& h) { return SetDecoderThreadCount(h.Opened(), 65); }},
    {"SetDecoderThreadCount_Maximum", FB_DECODE_INVALID, [](Handles& h) { return SetDecoderThreadCount(h.Opened(), INT_MAX); }},
    {"SetDecoderThreadCount_CudaDecoder", FB_DECODE_INVALID, [](Handles& h) { return SetDecoderThreadCount(h.Cuda(), 1); }},
    {"SetDecoderThreadCount_ZeroIsAutomatic", FB_DECODE_OK, [](Handles& h) { return SetDecoderThreadCount(h.Opened(), 0); }},
    {"SetDecoderThreadCount_64", FB_DECODE_OK, [](Handles& h) { return SetDecoderThreadCount(h.Opened(), 64); }},
    {"SetDecoderThreadCount_NeverOpened", FB_DECODE_OK, [](Handles& h) { return SetDecoderThreadCount(h.NeverOpened(), 2); }},

    // SetDecoderLimits
    // SetDecoderInputMode
    {"SetDecoderInputMode_EmptyHandle", FB_DECODE_ERROR, [](Handles& h) { return SetDecoderInputMode(&h.empty, FB_DECODER_INPUT_SLICES); }},
    {"SetDecoderInputMode_Negative", FB_DECODE_INVALID, [](Handles& h) { return SetDecoderInputMode(h.Opened(), -1); }},
    {"SetDecoderInputMode_Unknown", FB_DECODE_INVALID, [](Handles& h) { return SetDecoderInputMode(h.Opened(), 2); }},
    {"SetDecoderInputMode_Maximum", FB_DECODE_INVALID, [](Handles& h) { return SetDecoderInputMode(h.Opened(), INT_MAX); }},
    {"SetDecoderInputMode_Slices", FB_DECODE_OK, [](Handles& h) { return SetDecoderInputMode(h.Opened(), FB_DECODER_INPUT_SLICES); }},
    {"SetDecoderInputMode_Pictures", FB_DECODE_OK, [](Handles& h) { return SetDecoderInputMode(h.Opened(), FB_DECODER_INPUT_PICTURES); }},
    {"SetDecoderLimits_EmptyHandle", FB_DECODE_ERROR, [](Handles& h) { return SetDecoderLimits(&h.empty, 1, 1); }},
    {"SetDecoderLimits_NullAddress", FB_DECODE_ERROR, [](Handles&) { return SetDecoderLimits(nullptr, 1, 1); }},
    {"SetDecoderLimits_NegativePixels", FB_DECODE_INVALID, [](Handles& h) { return SetDecoderLimits(h.Opened(), -1, 0); }},
    {"SetDecoderLimits_MinimumPixels", FB_DECODE_INVALID, [](Handles& h) { return SetDecoderLimits(h.Opened(), INT64_MIN, 0); }},
    {"SetDecoderLimits_NegativeBytes", FB_DECODE_INVALID, [](Handles& h) { return SetDecoderLimits(h.Opened(), 0, -1); }},
    {"SetDecoderLimits_MinimumBytes", FB_DECODE_INVALID, [](Handles& h) { return SetDecoderLimits(h.NeverOpened(), 0, INT_MIN); }},
    {"SetDecoderLimits_NoLimits", FB_DECODE_OK, [](Handles& h) { return SetDecoderLimits(h.Opened(), 0, 0); }},
    {"SetDecoderLimits_Maximum", FB_DECODE_OK, [](Handles& h) { return SetDecoderLimits(h.Opened(), INT64_MAX, INT_MAX); }},
    {"SetDecoderLimits_CudaDecoder", FB_DECODE_OK, [](Handles& h) { return SetDecoderLimits(h.Cuda(), 1920 * 1080, 1 << 20); }},
    {"SetDecoderLimits_PacketOverTheLimit", FB_DECODE_INVALID,
     [](Handles& h) {
         // The packet is 16 bytes and the limit set below is 15, so it is one byte too long. The
         // array really has 16 bytes, which leaves the limit as the reason for the refusal. The 0
         // in the pixel argument means no limit there.
         const uint8_t packet[16] = {0, 0, 0, 1};
         EXPECT_EQ(SetDecoderLimits(h.Opened(), 0, 15), FB_DECODE_OK);
         return SendPacket(h.Opened(), packet, 16);
     }},
    {"SetDecoderLimits_ExtradataOverTheLimit", FB_DECODE_ERROR,
     [](Handles& h) {
         // The byte limit applies to extradata too, but the code differs: SetExtradataBuffer
         // answers FB_DECODE_ERROR where SendPacket answers FB_DECODE_INVALID for the same 16
         // bytes against a limit of 15.
         const uint8_t extradata[16] = {};
         EXPECT_EQ(SetDecoderLimits(h.Opened(), 0, 15), FB_DECODE_OK);
         return SetExtradataBuffer(h.Opened(), extradata, 16);
     }},

    // FreeDecoder
    {"FreeDecoder_EmptyHandleTwice", FB_DECODE_OK, [](Handles& h) { return FreeDecoder(&h.empty) + FreeDecoder(&h.empty); }},
    {"FreeDecoder_ClearsTheHandle", FB_DECODE_OK,
     [](Handles&) {
         // A local variable is used instead of a slot of Handles, because the row checks the
         // variable itself after the free. FreeDecoder must set it to NULL, which is what makes
         // the second call harmless.
         void* decoder = nullptr;
         EXPECT_EQ(Create(&decoder), FB_DECODE_OK);
         const int32_t result = FreeDecoder(&decoder);
         EXPECT_EQ(decoder, nullptr);
         // Adding the two answers lets one row cover both calls: a nonzero code from the second
         // free changes the sum.
         return result + FreeDecoder(&decoder);
     }},

    // Frame information
    {"GetOriginalWidth_EmptyHandle", -1, [](Handles& h) { return GetOriginalWidth(&h.empty); }},
    {"GetOriginalWidth_NoFrameYet", -1, [](Handles& h) { return GetOriginalWidth(h.Opened()); }},
    {"GetOriginalHeight_EmptyHandle", -1, [](Handles& h) { return GetOriginalHeight(&h.empty); }},
    {"GetOriginalHeight_NoFrameYet", -1, [](Handles& h) { return GetOriginalHeight(h.Opened()); }},
    {"GetDecoderBackBufferUnsafe_EmptyHandle_WritesNothing", FB_PLANES_NO_FRAME,
     [](Handles& h) {
         // With an empty handle none of the outputs may be written, including the three scalars,
         // so the full sentinel check applies.
         h.FillSentinels();
         const int32_t result = GetDecoderBackBufferUnsafe(&h.empty, h.planes, h.lineSizes, &h.format,
                                                           &h.width, &h.height);
         EXPECT_TRUE(h.SentinelsUntouched());
         return result;
     }},
    {"GetDecoderBackBufferUnsafe_NoFrame_ArraysUntouched", FB_PLANES_NO_FRAME,
     [](Handles& h) {
         h.FillSentinels();
         const int32_t result = GetDecoderBackBufferUnsafe(h.Opened(), h.planes, h.lineSizes,
                                                           &h.format, &h.width, &h.height);
         // This row samples the first plane pointer and the last line size, and makes no demand on
         // format, width and height. That is why it does not use SentinelsUntouched. The address
         // of h is the value FillSentinels stored, since it stores the address of the object it
         // runs on.
         EXPECT_EQ(h.planes[0], reinterpret_cast<uint8_t*>(&h));
         EXPECT_EQ(h.lineSizes[7], 0x55);
         return result;
     }},
    {"GetDecoderBackBufferUnsafe_CudaDecoder_WritesNothing", FB_PLANES_IN_GPU_MEMORY,
     [](Handles& h) {
         // This decoder was never opened and so has no frame, yet the expected answer is
         // FB_PLANES_IN_GPU_MEMORY and not FB_PLANES_NO_FRAME. The kind of decoder is thus
         // reported ahead of the lack of a frame.
         h.FillSentinels();
         const int32_t result = GetDecoderBackBufferUnsafe(h.Cuda(), h.planes, h.lineSizes,
                                                           &h.format, &h.width, &h.height);
         EXPECT_TRUE(h.SentinelsUntouched());
         return result;
     }},

    // CUDA decoders
    {"CreateGpuCuda_CodeOutsideTheTable_OpenFails", FB_DECODE_ERROR,
     [](Handles&) {
         // Neither the code nor the device number is refused when the decoder is made. As with
         // CreateEX, the error comes from the call that opens it.
         DecoderHandle decoder;
         EXPECT_EQ(CreateGpuCuda(&decoder, INT_MIN, INT_MAX), FB_DECODE_OK);
         return SetExtradataBuffer(&decoder, nullptr, 0);
     }},
    {"IsGpuCudaSupported_CodeOutsideTheTable", 0, [](Handles&) { return IsGpuCudaSupported(0, 0); }},
    {"IsGpuCudaSupported_FfmpegNumberInsteadOfCode", 0, [](Handles&) { return IsGpuCudaSupported(27, 0); }},
    {"IsGpuCudaSupported_NegativeDevice", 0, [](Handles&) { return IsGpuCudaSupported(INT_MAX, -1); }},

    // Output settings
    {"SetOutFrameFormat_EmptyHandle", FB_OUTPUT_NO_FRAME, [](Handles& h) { return SetOutFrameFormat(&h.empty, 0, 3, 64, 48); }},
    {"SetOutFrameFormat_CodeOutsideTheTable_Bgr24", AV_PIX_FMT_BGR24,
     [](Handles& h) {
         // An output code outside the table is not an error: the setting is accepted and BGR24 is
         // used. GetOutPixelFormat answers with FFmpeg's format number, so the row compares with
         // AV_PIX_FMT_BGR24 and not with the library's own code.
         EXPECT_EQ(SetOutFrameFormat(h.WithFrame(), 0, INT_MAX, 64, 48), FB_OUTPUT_OK);
         return GetOutPixelFormat(h.WithFrame());
     }},
    {"SetOutFrameFormat_NegativeSize_DecodedSizeUsed", FB_OUTPUT_OK,
     [](Handles& h) {
         // A negative size is treated as "use the decoded size". The row needs a decoder that
         // holds a frame: without one the original-size getters answer -1, and the comparison
         // would not be against a real size.
         EXPECT_EQ(SetOutFrameFormat(h.WithFrame(), 0, FB_PIXEL_CODE_BGR24, -64, -48), FB_OUTPUT_OK);
         EXPECT_EQ(GetWidth(h.WithFrame()), GetOriginalWidth(h.WithFrame()));
         return GetHeight(h.WithFrame()) == GetOriginalHeight(h.WithFrame()) ? 0 : 1;
     }},
    {"GetOutBufferSize_EmptyHandle", -1, [](Handles& h) { return GetOutBufferSize(&h.empty); }},
    {"GetOutBufferSize_NothingKnown", -1, [](Handles& h) { return GetOutBufferSize(h.Opened()); }},
    {"GetOutBufferSize_MaximumWidth", -1,
     [](Handles& h) {
         // The setting is accepted as it stands and the size is worked out later. At 4 bytes per
         // pixel this row would be 2147483647 * 4 = 8589934588 bytes long, which does not fit in
         // the 32-bit answer, so the query must give -1 and not a wrapped number.
         EXPECT_EQ(SetOutFrameFormat(h.Opened(), 0, FB_PIXEL_CODE_BGRA, INT_MAX, 1), FB_OUTPUT_OK);
         return GetOutBufferSize(h.Opened());
     }},
    {"GetOutBufferSize_MaximumSize", -1,
     [](Handles& h) {
         // Width times height times 4 is about 1.8e19 here, beyond a signed 64-bit integer as
         // well, whose maximum is about 9.2e18. Doing the sum in 64 bits is therefore not enough
         // to get this row right.
         EXPECT_EQ(SetOutFrameFormat(h.Opened(), 0, FB_PIXEL_CODE_BGRA, INT_MAX, INT_MAX), FB_OUTPUT_OK);
         return GetOutBufferSize(h.Opened());
     }},
    {"GetWidth_EmptyHandle", -1, [](Handles& h) { return GetWidth(&h.empty); }},
    {"GetWidth_NothingKnown", -1, [](Handles& h) { return GetWidth(h.Opened()); }},
    {"GetHeight_EmptyHandle", -1, [](Handles& h) { return GetHeight(&h.empty); }},
    {"GetHeight_NothingKnown", -1, [](Handles& h) { return GetHeight(h.Opened()); }},
    {"GetOutPixelFormat_EmptyHandle", -1, [](Handles& h) { return GetOutPixelFormat(&h.empty); }},
    {"GetOutPixelFormat_NothingKnown", -1, [](Handles& h) { return GetOutPixelFormat(h.Opened()); }},

    // Image calculators
    {"CalculateBufferSize_CodeOutsideTheTable", -1, [](Handles&) { return CalculateBufferSize(1, 64, 48); }},
    {"CalculateBufferSize_NegativeCode", -1, [](Handles&) { return CalculateBufferSize(-1, 64, 48); }},
    {"CalculateBufferSize_MaximumCode", -1, [](Handles&) { return CalculateBufferSize(INT_MAX, 64, 48); }},
    {"CalculateBufferSize_ZeroWidth", -1, [](Handles&) { return CalculateBufferSize(3, 0, 48); }},
    {"CalculateBufferSize_NegativeHeight", -1, [](Handles&) { return CalculateBufferSize(3, 64, -48); }},
    {"CalculateBufferSize_MinimumWidth", -1, [](Handles&) { return CalculateBufferSize(3, INT_MIN, 48); }},
    {"CalculateBufferSize_MaximumWidth", -1, [](Handles&) { return CalculateBufferSize(30, INT_MAX, 1); }},
    {"CalculateBufferSize_MaximumSize", -1, [](Handles&) { return CalculateBufferSize(30, INT_MAX, INT_MAX); }},
    {"CalculateBufferSize_ImageAboveTwoGigabytes", -1,
     [](Handles&) { return CalculateBufferSize(30, 40000, 20000); }},
    {"CalculatePlaneOffsetsAndStrides_CodeOutsideTheTable_Cleared", -1,
     [](Handles& h) {
         // The calculator has a different rule from GetDecoderBackBufferUnsafe: when it refuses a
         // format or a size it zeroes both arrays. The sentinels go in first so that the zeros can
         // have come from this call alone.
         h.FillSentinels();
         const int32_t result = CalculatePlaneOffsetsAndStrides(h.buffer.data(), 1, 64, 48, h.planes, h.lineSizes);
         EXPECT_TRUE(h.PlanesCleared());
         return result;
     }},
    {"CalculatePlaneOffsetsAndStrides_MaximumWidth_Cleared", -1,
     [](Handles& h) {
         // The buffer pointer is real, so the size is the one bad argument. The arrays must hold
         // no offsets from a calculation that was given up halfway.
         h.FillSentinels();
         const int32_t result =
             CalculatePlaneOffsetsAndStrides(h.buffer.data(), 0, INT_MAX, 48, h.planes, h.lineSizes);
         EXPECT_TRUE(h.PlanesCleared());
         return result;
     }},
    {"CalculatePlaneOffsetsAndStrides_NegativeHeight_Cleared", -1,
     [](Handles& h) {
         // A negative height is refused like any other bad size, and the arrays are cleared in the
         // same way.
         h.FillSentinels();
         const int32_t result =
             CalculatePlaneOffsetsAndStrides(h.buffer.data(), 0, 64, -1, h.planes, h.lineSizes);
         EXPECT_TRUE(h.PlanesCleared());
         return result;
     }},

    // Delivery
    {"FillOutBuffer_EmptyHandle", FB_OUTPUT_EMPTY_HANDLE, [](Handles& h) { return FillOutBuffer(&h.empty, h.buffer.data()); }},
    {"FillOutBuffer_NoFrameYet", FB_OUTPUT_NO_FRAME, [](Handles& h) { return FillOutBuffer(h.Opened(), h.buffer.data()); }},
    {"FillOutBuffer_NullBuffer", FB_OUTPUT_BAD_BUFFER, [](Handles& h) { return FillOutBuffer(h.WithFrame(), nullptr); }},
    {"FillOutBuffer_MaximumWidth", FB_OUTPUT_BAD_BUFFER,
     [](Handles& h) {
         // The size is stored without complaint and refused at delivery. FillOutBuffer is not told
         // how long the buffer is, so it has to reject the image from its size alone.
         EXPECT_EQ(SetOutFrameFormat(h.WithFrame(), 0, FB_PIXEL_CODE_BGR24, INT_MAX, 16), FB_OUTPUT_OK);
         return FillOutBuffer(h.WithFrame(), h.buffer.data());
     }},
    {"FillOutBuffer_SizeFfmpegRejects", FB_OUTPUT_BAD_BUFFER,
     [](Handles& h) {
         // 40000 * 20000 * 4 is 3200000000 bytes, above the 32-bit maximum of 2147483647, although
         // width and height are ordinary numbers on their own. The delivery must be refused before
         // it touches the 1 MiB buffer.
         EXPECT_EQ(SetOutFrameFormat(h.WithFrame(), 0, FB_PIXEL_CODE_BGRA, 40000, 20000), FB_OUTPUT_OK);
         return FillOutBuffer(h.WithFrame(), h.buffer.data());
     }},
    {"FillOutBuffer_AfterFailedReceive_NoFrame", FB_OUTPUT_NO_FRAME,
     [](Handles& h) {
         // WithFrame stops sending at the packet that gave the first frame, so another receive
         // finds nothing ready. That failed call also drops the frame the decoder held, and the
         // delivery then reports that there is none. Both uses of WithFrame refer to the same
         // decoder.
         EXPECT_NE(ReceiveFrame(h.WithFrame()), FB_DECODE_OK);
         return FillOutBuffer(h.WithFrame(), h.buffer.data());
     }},
    {"FillTwoOutBufferGpu_EmptyHandle", FB_OUTPUT_EMPTY_HANDLE,
     [](Handles& h) { return FillTwoOutBufferGpu(&h.empty, 0, 64, 48, h.buffer.data(), 0, 64, 48, h.buffer.data()); }},
    {"SetOutRotation_NullHandle", FB_OUTPUT_EMPTY_HANDLE, [](Handles&) { return SetOutRotation(nullptr, 90); }},
    {"SetOutCrop_NullHandle", FB_OUTPUT_EMPTY_HANDLE, [](Handles&) { return SetOutCrop(nullptr, 0, 0, 8, 8); }},
    {"SetOutColorOverride_NullHandle", FB_OUTPUT_EMPTY_HANDLE, [](Handles&) { return SetOutColorOverride(nullptr, 1, 2, -1); }},
    {"SetOutColorOverride_EmptyHandle", FB_OUTPUT_EMPTY_HANDLE, [](Handles& h) { return SetOutColorOverride(&h.empty, 1, 2, -1); }},
    {"SetOutColorOverride_Unspecified", FB_OUTPUT_BAD_ARGUMENT, [](Handles& h) { return SetOutColorOverride(h.Opened(), 2, -1, -1); }},
    {"SetOutColorOverride_Minimum", FB_OUTPUT_BAD_ARGUMENT, [](Handles& h) { return SetOutColorOverride(h.Opened(), INT_MIN, INT_MIN, INT_MIN); }},
    {"SetOutColorOverride_Maximum", FB_OUTPUT_BAD_ARGUMENT, [](Handles& h) { return SetOutColorOverride(h.Opened(), -1, -1, INT_MAX); }},
    {"SetOutCrop_EmptyHandle", FB_OUTPUT_EMPTY_HANDLE, [](Handles& h) { return SetOutCrop(&h.empty, 0, 0, 8, 8); }},
    {"SetOutCrop_NegativeOrigin", FB_OUTPUT_BAD_ARGUMENT, [](Handles& h) { return SetOutCrop(h.Opened(), -2, 0, 8, 8); }},
    {"SetOutCrop_Minimum", FB_OUTPUT_BAD_ARGUMENT, [](Handles& h) { return SetOutCrop(h.Opened(), 0, 0, INT_MIN, 8); }},
    {"SetOutCrop_OneSideZero", FB_OUTPUT_BAD_ARGUMENT, [](Handles& h) { return SetOutCrop(h.Opened(), 0, 0, 8, 0); }},
    {"SetOutCrop_OutsideThePicture_RefusedAtDelivery", FB_OUTPUT_BAD_ARGUMENT,
     [](Handles& h) {
         // The origin is not negative and both sides are positive, so the setting is accepted;
         // whether the crop fits the picture is checked at delivery. The right edge is 2147483643
         // + 8 = 2147483651, which passes the 32-bit maximum, so a plain int sum could wrap to a
         // negative number and seem to fit.
         EXPECT_EQ(SetOutCrop(h.WithFrame(), INT_MAX - 4, 0, 8, 8), FB_OUTPUT_OK);
         return FillOutBufferChecked(h.WithFrame(), h.buffer.data(), static_cast<int64_t>(h.buffer.size()));
     }},
    {"SetOutRotation_EmptyHandle", FB_OUTPUT_EMPTY_HANDLE, [](Handles& h) { return SetOutRotation(&h.empty, 90); }},
    {"SetOutRotation_NotAQuarter", FB_OUTPUT_BAD_ARGUMENT, [](Handles& h) { return SetOutRotation(h.Opened(), 45); }},
    {"SetOutRotation_Minimum", FB_OUTPUT_BAD_ARGUMENT, [](Handles& h) { return SetOutRotation(h.Opened(), INT_MIN); }},
    {"SetOutRotation_FullTurn", FB_OUTPUT_BAD_ARGUMENT, [](Handles& h) { return SetOutRotation(h.Opened(), 360); }},
    {"SetOutputThreadCount_NullHandle", FB_OUTPUT_EMPTY_HANDLE, [](Handles&) { return SetOutputThreadCount(nullptr, 2); }},
    {"SetOutputThreadCount_EmptyHandle", FB_OUTPUT_EMPTY_HANDLE, [](Handles& h) { return SetOutputThreadCount(&h.empty, 2); }},
    {"SetOutputThreadCount_Negative", FB_OUTPUT_BAD_ARGUMENT, [](Handles& h) { return SetOutputThreadCount(h.Opened(), -1); }},
    {"SetOutputThreadCount_Minimum", FB_OUTPUT_BAD_ARGUMENT, [](Handles& h) { return SetOutputThreadCount(h.Opened(), INT_MIN); }},
    {"SetOutputThreadCount_AboveTheMaximum", FB_OUTPUT_BAD_ARGUMENT, [](Handles& h) { return SetOutputThreadCount(h.Opened(), 65); }},
    {"SetOutputThreadCount_Maximum_Delivers", FB_OUTPUT_OK,
     [](Handles& h) {
         // 64 is the largest accepted count, as the row with 65 shows. The picture set next has 48
         // rows, fewer than the threads asked for, so the delivery must also cope with more
         // threads than rows. It writes 64 * 48 * 4 = 12288 bytes.
         EXPECT_EQ(SetOutputThreadCount(h.WithFrame(), 64), FB_OUTPUT_OK);
         EXPECT_EQ(SetOutFrameFormat(h.WithFrame(), 0, FB_PIXEL_CODE_BGRA, 64, 48), FB_OUTPUT_OK);
         return FillOutBuffer(h.WithFrame(), h.buffer.data());
     }},
    {"FillTwoOutBufferGpu_SoftwareDecoder", FB_OUTPUT_NOT_CUDA_FRAME,
     [](Handles& h) { return FillTwoOutBufferGpu(h.WithFrame(), 0, 64, 48, h.buffer.data(), 0, 64, 48, h.buffer.data()); }},
    {"FillTwoOutBufferGpu_CudaDecoderWithoutFrame", FB_OUTPUT_NO_FRAME,
     [](Handles& h) { return FillTwoOutBufferGpu(h.Cuda(), 0, 64, 48, nullptr, 7, INT_MAX, -1, nullptr); }},

    // Colour converter: unusable settings give a handle whose Convert fails.
    {"CreateColorConvertor_FormatSwscaleDoesNotRead", FB_CONVERT_FAILED,
     [](Handles& h) { return ConvertWith(h, FormatSwscaleDoesNotRead(), 64, 48, 3, 64, 48, SWS_BILINEAR); }},
    {"CreateColorConvertor_HardwareInputFormat", FB_CONVERT_FAILED,
     [](Handles& h) { return ConvertWith(h, AV_PIX_FMT_CUDA, 64, 48, 3, 64, 48, SWS_BILINEAR); }},
    {"CreateColorConvertor_InputFormatNone", FB_CONVERT_FAILED,
     [](Handles& h) { return ConvertWith(h, AV_PIX_FMT_NONE, 64, 48, 3, 64, 48, SWS_BILINEAR); }},
    {"CreateColorConvertor_InputFormatMinimum", FB_CONVERT_FAILED,
     [](Handles& h) { return ConvertWith(h, INT_MIN, 64, 48, 3, 64, 48, SWS_BILINEAR); }},
    {"CreateColorConvertor_OutputCodeOutsideTheTable", FB_CONVERT_FAILED,
     [](Handles& h) { return ConvertWith(h, 0, 64, 48, INT_MAX, 64, 48, SWS_BILINEAR); }},
    {"CreateColorConvertor_MaximumInputWidth", FB_CONVERT_FAILED,
     [](Handles& h) { return ConvertWith(h, 0, INT_MAX, 48, 3, 64, 48, SWS_BILINEAR); }},
    {"CreateColorConvertor_NegativeInputHeight", FB_CONVERT_FAILED,
     [](Handles& h) { return ConvertWith(h, 0, 64, -48, 3, 64, 48, SWS_BILINEAR); }},
    {"CreateColorConvertor_MaximumOutputSize", FB_CONVERT_FAILED,
     [](Handles& h) { return ConvertWith(h, 0, 64, 48, 3, INT_MAX, INT_MAX, SWS_BILINEAR); }},
    {"Convert_EmptyHandle", FB_CONVERT_EMPTY_HANDLE,
     [](Handles& h) { return Convert(&h.empty, h.buffer.data(), 0, h.buffer.data()); }},
    {"Convert_NullInput", FB_CONVERT_FAILED, [](Handles& h) { return Convert(h.Converter(), nullptr, 0, h.buffer.data()); }},
    {"Convert_NullOutput", FB_CONVERT_FAILED,
     [](Handles& h) { return Convert(h.Converter(), h.buffer.data(), 0, nullptr); }},
    {"SetColorConvertorCrop_NullHandle", FB_CONVERT_EMPTY_HANDLE,
     [](Handles&) { return SetColorConvertorCrop(nullptr, 0, 0, 8, 8); }},
    {"SetColorConvertorCrop_EmptyHandle", FB_CONVERT_EMPTY_HANDLE,
     [](Handles& h) { return SetColorConvertorCrop(&h.empty, 0, 0, 8, 8); }},
    {"SetColorConvertorCrop_Minimum", FB_CONVERT_BAD_ARGUMENT,
     [](Handles& h) { return SetColorConvertorCrop(h.Converter(), INT_MIN, 0, 8, 8); }},
    {"SetColorConvertorCrop_Maximum", FB_CONVERT_BAD_ARGUMENT,
     [](Handles& h) { return SetColorConvertorCrop(h.Converter(), INT_MAX, INT_MAX, INT_MAX, INT_MAX); }},
    {"SetColorConvertorCrop_NullOutputStillRefused", FB_CONVERT_FAILED,
     [](Handles& h) {
         // The crop lies inside the converter's 64x48 input and is accepted, so the failure that
         // follows belongs to the NULL output. It checks that the cropping path looks at its
         // pointers too.
         EXPECT_EQ(SetColorConvertorCrop(h.Converter(), 2, 2, 8, 8), FB_CONVERT_OK);
         return Convert(h.Converter(), h.buffer.data(), 0, nullptr);
     }},
    {"SetColorConvertorThreadCount_NullHandle", FB_CONVERT_EMPTY_HANDLE,
     [](Handles&) { return SetColorConvertorThreadCount(nullptr, 2); }},
    {"SetColorConvertorThreadCount_EmptyHandle", FB_CONVERT_EMPTY_HANDLE,
     [](Handles& h) { return SetColorConvertorThreadCount(&h.empty, 2); }},
    {"SetColorConvertorThreadCount_Negative", FB_CONVERT_BAD_ARGUMENT,
     [](Handles& h) { return SetColorConvertorThreadCount(h.Converter(), -1); }},
    {"SetColorConvertorThreadCount_AboveTheMaximum", FB_CONVERT_BAD_ARGUMENT,
     [](Handles& h) { return SetColorConvertorThreadCount(h.Converter(), INT_MAX); }},
    {"SetColorConvertorThreadCount_Maximum_NullOutputStillRefused", FB_CONVERT_FAILED,
     [](Handles& h) {
         // The same check for the threaded path: the thread count is valid, and the NULL output
         // still has to be refused.
         EXPECT_EQ(SetColorConvertorThreadCount(h.Converter(), 64), FB_CONVERT_OK);
         return Convert(h.Converter(), h.buffer.data(), 0, nullptr);
     }},
    {"FreeColorConvertor_EmptyHandleTwice", 0,
     [](Handles& h) {
         // The function returns nothing, so the row can check just two things: that neither call
         // crashes on an empty handle and that the variable is still NULL.
         FreeColorConvertor(&h.empty);
         FreeColorConvertor(&h.empty);
         return h.empty ? 1 : 0;
     }},

    // Media reader: opening
    {"avpInitialize_Repeated", 0,
     [](Handles&) {
         // The call gives no result, so coming back from both calls is the whole test.
         avpInitialize();
         avpInitialize();
         return 0;
     }},
    {"avpOpen_NullPath", FB_READER_CANNOT_OPEN, [](Handles&) { return OpenPath(nullptr); }},
    {"avpOpen_EmptyPath", FB_READER_CANNOT_OPEN, [](Handles&) { return OpenPath(""); }},
    {"avpOpen_MissingFile", FB_READER_CANNOT_OPEN,
     [](Handles&) { return OpenPath(FixturePath("no_such_file.mp4").c_str()); }},
    {"avpOpen_Directory", FB_READER_CANNOT_OPEN, [](Handles&) { return OpenPath(FixturePath("").c_str()); }},
    {"avpOpen_NotAContainer", FB_READER_CANNOT_OPEN,
     [](Handles&) { return OpenPath(FixturePath("random_bytes.bin").c_str()); }},
    {"avpOpen_NoVideoStream", FB_READER_CANNOT_OPEN,
     [](Handles&) { return OpenPath(FixturePath("audio_only.wav").c_str()); }},
    {"avpOpenWithTimeout_NegativeTimeout", FB_READER_CANNOT_OPEN,
     [](Handles&) {
         // The path names a clip that other rows open successfully, which leaves the timeout of -1
         // as the reason for the refusal. The handle starts out non-NULL to show that it is
         // cleared.
         void* reader = &reader;
         const int32_t result = avpOpenWithTimeout(FixturePath("h264_bframes.mp4").c_str(), -1, &reader);
         EXPECT_EQ(reader, nullptr);
         return result;
     }},
    {"avpOpenWithTimeout_MinimumTimeout", FB_READER_CANNOT_OPEN,
     [](Handles&) {
         void* reader = &reader;
         const int32_t result = avpOpenWithTimeout(FixturePath("h264_bframes.mp4").c_str(), INT_MIN, &reader);
         EXPECT_EQ(reader, nullptr);
         return result;
     }},
    {"avpOpenWithTimeout_NullPath", FB_READER_CANNOT_OPEN,
     [](Handles&) {
         // Here the timeout of 0 is paired with a NULL path. The expected code is the same one
         // avpOpen gives for a NULL path.
         void* reader = &reader;
         const int32_t result = avpOpenWithTimeout(nullptr, 0, &reader);
         EXPECT_EQ(reader, nullptr);
         return result;
     }},
    {"avpOpenMemory_NullBlock", FB_READER_CANNOT_OPEN, [](Handles&) { return OpenMemory(nullptr, 4096); }},
    {"avpOpenMemory_NullBlockSizeZero", FB_READER_CANNOT_OPEN, [](Handles&) { return OpenMemory(nullptr, 0); }},
    {"avpOpenMemory_NegativeSize", FB_READER_CANNOT_OPEN,
     [](Handles&) { return OpenMemory(RandomBytes().data(), -1); }},
    {"avpOpenMemory_MinimumSize", FB_READER_CANNOT_OPEN,
     [](Handles&) { return OpenMemory(RandomBytes().data(), INT_MIN); }},
    {"avpOpenMemory_SizeZero", FB_READER_CANNOT_OPEN, [](Handles&) { return OpenMemory(RandomBytes().data(), 0); }},
    {"avpOpenMemory_NotAContainer", FB_READER_CANNOT_OPEN,
     [](Handles&) { return OpenMemory(RandomBytes().data(), static_cast<int32_t>(RandomBytes().size())); }},

    // Media reader: a NULL handle everywhere, bad positions on an open one.
    {"avpGetFileInfo_NullHandle", FB_READER_NULL_HANDLE,
     [](Handles&) {
         // The struct starts with sentinels instead of zeros, because a zeroed field would look
         // the same whether or not the call had cleared it.
         AvpFileInfo info{-7, -7};
         const int32_t result = avpGetFileInfo(nullptr, &info);
         EXPECT_EQ(info.codecId, -7);
         return result;
     }},
    {"avpGetExtradata_NullHandle", FB_READER_NULL_HANDLE,
     [](Handles&) {
         // Gives the call valid places to write, so the NULL handle is the one thing wrong. The
         // row then checks that size kept its -7.
         const uint8_t* data = kBytes;
         int32_t size = -7;
         const int32_t result = avpGetExtradata(nullptr, &data, &size);
         EXPECT_EQ(size, -7);
         return result;
     }},
    {"avpSeekNearestKeyframe_NullHandle", FB_READER_NULL_HANDLE,
     [](Handles&) { return avpSeekNearestKeyframe(nullptr, 0); }},
    {"avpSeekNearestKeyframe_NaN", FB_READER_OUT_OF_RANGE,
     [](Handles& h) { return avpSeekNearestKeyframe(h.Reader(), kNaN); }},
    {"avpSeekNearestKeyframe_Negative", FB_READER_OUT_OF_RANGE,
     [](Handles& h) { return avpSeekNearestKeyframe(h.Reader(), -1); }},
    {"avpSeekNearestKeyframe_Infinity", FB_READER_OUT_OF_RANGE,
     [](Handles& h) { return avpSeekNearestKeyframe(h.Reader(), kInfinity); }},
    {"avpSeekNearestKeyframe_MinusInfinity", FB_READER_OUT_OF_RANGE,
     [](Handles& h) { return avpSeekNearestKeyframe(h.Reader(), -kInfinity); }},
    {"avpSeekNearestKeyframe_Huge", FB_READER_OUT_OF_RANGE,
     [](Handles& h) { return avpSeekNearestKeyframe(h.Reader(), 1e300); }},
    {"avpReadNextVideoFrame_NullHandle_WritesNothing", FB_READER_NULL_HANDLE,
     [](Handles&) {
         // All three outputs start with values a real read would replace, and each one is compared
         // afterwards. A caller can therefore keep its previous packet's values after this error.
         const uint8_t* data = kBytes;
         int32_t size = -7;
         double timeMs = -7;
         const int32_t result = avpReadNextVideoFrame(nullptr, &data, &size, &timeMs);
         EXPECT_EQ(data, kBytes);
         EXPECT_EQ(size, -7);
         EXPECT_EQ(timeMs, -7);
         return result;
     }},
    {"avpIsKeyframe_NullHandle", FB_READER_NULL_HANDLE, [](Handles&) { return avpIsKeyframe(nullptr); }},
    {"avpIsKeyframe_BeforeTheFirstRead", 0, [](Handles& h) { return avpIsKeyframe(h.Reader()); }},
    {"avpIsKeyframe_AfterAFailedSeek", 0,
     [](Handles& h) {
         const uint8_t* data;
         int32_t size;
         double timeMs;
         // The first packet of the clip is a keyframe, so the flag is known to be 1 before the
         // seek. Without this step the final 0 would prove nothing, since a reader that has read
         // no packet answers 0 as well.
         EXPECT_EQ(avpReadNextVideoFrame(h.Reader(), &data, &size, &timeMs), FB_READER_OK);
         EXPECT_EQ(avpIsKeyframe(h.Reader()), 1);
         // The seek is refused, yet it still resets the keyframe flag: after it no packet counts
         // as the last one read. The row pins this, so a seek that returns early on a bad position
         // must not skip the reset.
         EXPECT_EQ(avpSeekNearestKeyframe(h.Reader(), kNaN), FB_READER_OUT_OF_RANGE);
         return avpIsKeyframe(h.Reader());
     }},
    {"avpClose_NullHandle", FB_READER_NULL_HANDLE, [](Handles&) { return avpClose(nullptr); }},

    // Stream facts, packets with times, frames with times.
    {"avpGetStreamInfo_NullHandle_WritesNothing", FB_READER_NULL_HANDLE,
     [](Handles&) {
         AvpStreamInfo info{};
         // structSize is filled in correctly so that the NULL handle is the one thing left to
         // refuse.
         info.structSize = sizeof info;
         info.width = -7;
         const int32_t result = avpGetStreamInfo(nullptr, &info);
         EXPECT_EQ(info.width, -7);
         return result;
     }},
    {"avpGetStreamInfo_NullInfo", FB_READER_BAD_ARGUMENT,
     [](Handles& h) { return avpGetStreamInfo(h.Reader(), nullptr); }},
    {"avpGetStreamInfo_StructSizeTooSmall_WritesNothing", FB_READER_BAD_ARGUMENT,
     [](Handles& h) {
         AvpStreamInfo info{};
         // The caller states the size of its struct, and the first version's size is the lower
         // bound. One byte less is the tightest case that must be refused, with nothing written.
         info.structSize = FB_AVP_STREAM_INFO_SIZE_V1 - 1;
         info.width = -7;
         const int32_t result = avpGetStreamInfo(h.Reader(), &info);
         EXPECT_EQ(info.width, -7);
         return result;
     }},
    {"avpReadNextVideoPacket_NullHandle_WritesNothing", FB_READER_NULL_HANDLE,
     [](Handles&) {
         AvpPacket packet{};
         // With a valid size in place, the answer can be put down to the NULL handle. The -7 in
         // the packet's size field shows whether anything was written.
         packet.structSize = sizeof packet;
         packet.size = -7;
         const int32_t result = avpReadNextVideoPacket(nullptr, &packet);
         EXPECT_EQ(packet.size, -7);
         return result;
     }},
    {"avpReadNextVideoPacket_NullPacket", FB_READER_BAD_ARGUMENT,
     [](Handles& h) { return avpReadNextVideoPacket(h.Reader(), nullptr); }},
    {"avpReadNextVideoPacket_StructSizeZero_WritesNothing", FB_READER_BAD_ARGUMENT,
     [](Handles& h) {
         // The braces leave structSize at 0, which is what a caller who forgot to set it would
         // pass. The packet must be left as it is.
         AvpPacket packet{};
         packet.size = -7;
         const int32_t result = avpReadNextVideoPacket(h.Reader(), &packet);
         EXPECT_EQ(packet.size, -7);
         return result;
     }},
    {"SendPacketWithTime_EmptyHandle", FB_DECODE_ERROR,
     [](Handles& h) { return SendPacketWithTime(&h.empty, kBytes, 5, 0, 0, 1, 0); }},
    {"SendPacketWithTime_NullHandleAddress", FB_DECODE_ERROR,
     [](Handles&) { return SendPacketWithTime(nullptr, kBytes, 5, 0, 0, 1, 0); }},
    {"SendPacketWithTime_NeverOpened", FB_DECODE_INVALID,
     [](Handles& h) { return SendPacketWithTime(h.NeverOpened(), kBytes, 5, 0, 0, 1, 0); }},
    {"SendPacketWithTime_SizeZero", FB_DECODE_INVALID,
     [](Handles& h) { return SendPacketWithTime(h.Opened(), kBytes, 0, 0, 0, 1, 0); }},
    {"SendPacketWithTime_NegativeSize", FB_DECODE_ERROR,
     [](Handles& h) { return SendPacketWithTime(h.Opened(), kBytes, -1, 0, 0, 1, 0); }},
    {"SendPacketWithTime_NullBytesWithSize", FB_DECODE_ERROR,
     [](Handles& h) { return SendPacketWithTime(h.Opened(), nullptr, 5, 0, 0, 1, 0); }},
    {"GetFrameInfo_EmptyHandle", FB_DECODE_ERROR,
     [](Handles& h) {
         // GetFrameInfo separates two kinds of error: a problem with the handle or a lack of a
         // frame gives FB_DECODE_ERROR, and a problem with the info argument gives
         // FB_DECODE_INVALID. Here info is valid and the handle is empty.
         FbFrameInfo info{};
         info.structSize = sizeof info;
         return GetFrameInfo(&h.empty, &info);
     }},
    {"GetFrameInfo_NullHandleAddress", FB_DECODE_ERROR,
     [](Handles&) {
         FbFrameInfo info{};
         info.structSize = sizeof info;
         return GetFrameInfo(nullptr, &info);
     }},
    {"GetFrameInfo_NoFrameYet_WritesNothing", FB_DECODE_ERROR,
     [](Handles& h) {
         // The decoder is open but has produced no frame, and info is valid. The answer is the
         // error code shared with a bad handle, and the width must keep its sentinel.
         FbFrameInfo info{};
         info.structSize = sizeof info;
         info.width = -7;
         const int32_t result = GetFrameInfo(h.Opened(), &info);
         EXPECT_EQ(info.width, -7);
         return result;
     }},
    {"GetFrameInfo_NullInfo", FB_DECODE_INVALID,
     [](Handles& h) { return GetFrameInfo(h.WithFrame(), nullptr); }},
    {"GetFrameInfo_StructSizeTooSmall_WritesNothing", FB_DECODE_INVALID,
     [](Handles& h) {
         // A decoder with a real frame is used so that the size of the struct is the one reason to
         // refuse. On a decoder without a frame the answer would be FB_DECODE_ERROR and this check
         // would not be reached.
         FbFrameInfo info{};
         info.structSize = FB_FRAME_INFO_SIZE_V1 - 1;
         info.width = -7;
         const int32_t result = GetFrameInfo(h.WithFrame(), &info);
         EXPECT_EQ(info.width, -7);
         return result;
     }},

    // The video family.
    {"fbVideoOpen_NullSource", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { void* video = nullptr; return fbVideoOpen(nullptr, nullptr, &video); }},
    {"fbVideoOpen_NullVideo", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { return fbVideoOpen(FixturePath("h264_bframes.mp4").c_str(), nullptr, nullptr); }},
    {"fbVideoOpen_MissingFile", FB_VIDEO_NOT_FOUND,
     [](Handles&) { void* video = nullptr; return fbVideoOpen(FixturePath("missing.mp4").c_str(), nullptr, &video); }},
    {"fbVideoOpen_AudioOnly", FB_VIDEO_NO_VIDEO,
     [](Handles&) { void* video = nullptr; return fbVideoOpen(FixturePath("audio_only.wav").c_str(), nullptr, &video); }},
    {"fbVideoOpen_OptionNobodyTakes", FB_VIDEO_UNKNOWN_OPTION, [](Handles&) { return VideoOpenRow("no_such_option=1"); }},
    {"fbVideoOpen_UnknownLibraryValue", FB_VIDEO_BAD_ARGUMENT, [](Handles&) { return VideoOpenRow("seek_mode=fast"); }},
    {"fbVideoOpen_PairWithoutValue", FB_VIDEO_BAD_ARGUMENT, [](Handles&) { return VideoOpenRow("threads"); }},
    {"fbVideoOpen_ThreadsOutOfRange", FB_VIDEO_BAD_ARGUMENT, [](Handles&) { return VideoOpenRow("threads=65"); }},
    {"fbVideoOpen_BatchThreadsOutOfRange", FB_VIDEO_BAD_ARGUMENT, [](Handles&) { return VideoOpenRow("batch_threads=65"); }},
    {"fbVideoOpen_NegativeBatchThreads", FB_VIDEO_BAD_ARGUMENT, [](Handles&) { return VideoOpenRow("batch_threads=-1"); }},
    {"fbVideoOpen_BadDevice", FB_VIDEO_BAD_ARGUMENT, [](Handles&) { return VideoOpenRow("device=gpu"); }},
    {"fbVideoOpen_NegativeIndexBound", FB_VIDEO_BAD_ARGUMENT, [](Handles&) { return VideoOpenRow("max_index_bytes=-1"); }},
    {"fbVideoOpen_IndexBoundNotANumber", FB_VIDEO_BAD_ARGUMENT, [](Handles&) { return VideoOpenRow("max_index_bytes=1k"); }},
    {"fbVideoOpen_IndexAboveItsBound", FB_VIDEO_INDEX_TOO_LARGE, [](Handles&) { return VideoOpenRow("max_index_bytes=64"); }},
    {"fbVideoOpen_FfmpegOptionTaken", FB_VIDEO_OK,
     [](Handles&) {
         // The string mixes an option meant for FFmpeg, probesize, with two that the library reads
         // itself, and it ends in a semicolon, which must be allowed. An option that neither side
         // takes is refused, as the no_such_option row shows.
         void* video = nullptr;
         const int32_t result = fbVideoOpen(FixturePath("h264_bframes.mp4").c_str(),
                                            "probesize=100000;threads=2;seek_mode=exact;", &video);
         fbVideoClose(video);
         return result;
     }},
    {"fbVideoOpenMemory_NullBlock", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { void* video = nullptr; return fbVideoOpenMemory(nullptr, 100, nullptr, &video); }},
    {"fbVideoOpenMemory_SizeZero", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { void* video = nullptr; return fbVideoOpenMemory(kBytes, 0, nullptr, &video); }},
    {"fbVideoOpenMemory_RandomBytes", FB_VIDEO_NOT_MEDIA,
     [](Handles&) {
         // The video family tells "not media" apart from other failures. The reader family answers
         // the same bytes with the general FB_READER_CANNOT_OPEN in avpOpenMemory_NotAContainer.
         void* video = nullptr;
         return fbVideoOpenMemory(RandomBytes().data(), static_cast<int64_t>(RandomBytes().size()), nullptr, &video);
     }},
    {"fbVideoGetStreamInfo_NullHandle", FB_VIDEO_NULL_HANDLE,
     [](Handles&) { AvpStreamInfo info{}; info.structSize = sizeof info; return fbVideoGetStreamInfo(nullptr, &info); }},
    {"fbVideoGetStreamInfo_StructSizeTooSmall_WritesNothing", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) {
         OpenVideo video;
         AvpStreamInfo info{};
         // The lower bound on the struct size is the one avpGetStreamInfo has, as both fill the
         // same struct type.
         info.structSize = FB_AVP_STREAM_INFO_SIZE_V1 - 1;
         info.width = -7;
         const int32_t result = fbVideoGetStreamInfo(video.value, &info);
         EXPECT_EQ(info.width, -7);
         return result;
     }},
    // The host's callbacks, the stream choice and the index's lists.
    {"avpOpenCallbacks_NullCallbacks", FB_READER_BAD_ARGUMENT,
     [](Handles&) { return CallbacksOpenRow(false, [](FbIoCallbacks*) { return false; }); }},
    {"avpOpenCallbacks_NullRead", FB_READER_BAD_ARGUMENT,
     [](Handles&) { return CallbacksOpenRow(false, [](FbIoCallbacks* io) { io->read = nullptr; return true; }); }},
    {"avpOpenCallbacks_StructSizeTooSmall", FB_READER_BAD_ARGUMENT,
     [](Handles&) { return CallbacksOpenRow(false, [](FbIoCallbacks* io) { io->structSize -= 1; return true; }); }},
    {"avpOpenCallbacks_NullHandle", FB_READER_CANNOT_OPEN,
     [](Handles&) { FbIoCallbacks io = NothingToRead(); return avpOpenCallbacks(&io, nullptr, 1000, nullptr); }},
    {"avpOpenCallbacks_NothingToRead", FB_READER_NOT_MEDIA,
     [](Handles&) { return CallbacksOpenRow(false, [](FbIoCallbacks*) { return true; }); }},
    {"avpOpenWithOptions_StreamOutOfRange", FB_READER_NO_SUCH_STREAM,
     [](Handles&) {
         // Streams are numbered from 0 and the clip has a single video stream, so 1 is the first
         // number past the end. The start value of the handle lets the row see that it is cleared.
         void* reader = reinterpret_cast<void*>(1);
         const int32_t result = avpOpenWithOptions(FixturePath("h264_bframes.mp4").c_str(), "stream=1", 1000, &reader);
         EXPECT_EQ(reader, nullptr);
         return result;
     }},
    {"fbVideoOpenCallbacks_NullCallbacks", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { return CallbacksOpenRow(true, [](FbIoCallbacks*) { return false; }); }},
    {"fbVideoOpenCallbacks_NullRead", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { return CallbacksOpenRow(true, [](FbIoCallbacks* io) { io->read = nullptr; return true; }); }},
    {"fbVideoOpenCallbacks_StructSizeTooSmall", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { return CallbacksOpenRow(true, [](FbIoCallbacks* io) { io->structSize = 0; return true; }); }},
    {"fbVideoOpenCallbacks_NullVideo", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { FbIoCallbacks io = NothingToRead(); return fbVideoOpenCallbacks(&io, nullptr, nullptr); }},
    {"fbVideoOpen_StreamOutOfRange", FB_VIDEO_NO_SUCH_STREAM, [](Handles&) { return VideoOpenRow("stream=1"); }},
    {"fbVideoOpen_StreamNegative", FB_VIDEO_BAD_ARGUMENT, [](Handles&) { return VideoOpenRow("stream=-1"); }},
    {"avpGetVideoStreamCount_NullHandle", FB_READER_NULL_HANDLE,
     [](Handles&) { return avpGetVideoStreamCount(nullptr); }},
    {"avpGetStreamInfoAt_NullHandle", FB_READER_NULL_HANDLE,
     [](Handles&) { AvpStreamInfo info{}; info.structSize = sizeof info; return avpGetStreamInfoAt(nullptr, 0, &info); }},
    {"avpGetStreamInfoAt_NullInfo", FB_READER_BAD_ARGUMENT,
     [](Handles& h) { return avpGetStreamInfoAt(h.Reader(), 0, nullptr); }},
    {"avpGetStreamInfoAt_StructSizeTooSmall", FB_READER_BAD_ARGUMENT,
     [](Handles& h) {
         AvpStreamInfo info{};
         // The stream number 0 is valid here, so the short struct is what gets refused.
         info.structSize = FB_AVP_STREAM_INFO_SIZE_V1 - 1;
         return avpGetStreamInfoAt(h.Reader(), 0, &info);
     }},
    {"avpGetStreamInfoAt_StreamOutOfRange_WritesNothing", FB_READER_NO_SUCH_STREAM,
     [](Handles& h) {
         // Now the struct is valid and the stream number is one past the last. The answer differs
         // from the one for a bad struct, and nothing may be written.
         AvpStreamInfo info{};
         info.structSize = sizeof info;
         info.width = -7;
         const int32_t result = avpGetStreamInfoAt(h.Reader(), 1, &info);
         EXPECT_EQ(info.width, -7);
         return result;
     }},
    {"fbVideoKeyframeIndices_NullHandle", FB_VIDEO_NULL_HANDLE,
     [](Handles&) { int64_t count = 0; return fbVideoKeyframeIndices(nullptr, nullptr, 0, &count); }},
    {"fbVideoKeyframeIndices_NullCount", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { OpenVideo video; int64_t list[64]; return fbVideoKeyframeIndices(video.value, list, 64, nullptr); }},
    {"fbVideoKeyframeIndices_NegativeCapacity", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { OpenVideo video; int64_t count = 0; return fbVideoKeyframeIndices(video.value, nullptr, -1, &count); }},
    {"fbVideoKeyframeIndices_NullListWithCapacity", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { OpenVideo video; int64_t count = 0; return fbVideoKeyframeIndices(video.value, nullptr, 4, &count); }},
    {"fbVideoKeyframeIndices_CapacityZero_WritesOnlyTheCount", FB_VIDEO_BUFFER_TOO_SMALL,
     [](Handles&) { return ListRow(fbVideoKeyframeIndices); }},
    {"fbVideoFrameTimes_NullHandle", FB_VIDEO_NULL_HANDLE,
     [](Handles&) { int64_t count = 0; return fbVideoFrameTimes(nullptr, nullptr, 0, &count); }},
    {"fbVideoFrameTimes_NullCount", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { OpenVideo video; int64_t list[64]; return fbVideoFrameTimes(video.value, list, 64, nullptr); }},
    {"fbVideoFrameTimes_NegativeCapacity", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { OpenVideo video; int64_t count = 0; return fbVideoFrameTimes(video.value, nullptr, -1, &count); }},
    {"fbVideoFrameTimes_CapacityZero_WritesOnlyTheCount", FB_VIDEO_BUFFER_TOO_SMALL,
     [](Handles&) { return ListRow(fbVideoFrameTimes); }},
    {"fbVideoSetRotation_NullHandle", FB_VIDEO_NULL_HANDLE, [](Handles&) { return fbVideoSetRotation(nullptr, 90); }},
    {"fbVideoSetCrop_NullHandle", FB_VIDEO_NULL_HANDLE, [](Handles&) { return fbVideoSetCrop(nullptr, 0, 0, 8, 8); }},
    {"fbVideoSetColorOverride_NullHandle", FB_VIDEO_NULL_HANDLE, [](Handles&) { return fbVideoSetColorOverride(nullptr, 1, 2, -1); }},
    {"fbVideoSetColorOverride_Maximum", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { OpenVideo video; return fbVideoSetColorOverride(video.value, INT_MAX, -1, -1); }},
    {"fbVideoSetCrop_Negative", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { OpenVideo video; return fbVideoSetCrop(video.value, 0, -1, 8, 8); }},
    {"fbVideoSetCrop_HugeOrigin", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { OpenVideo video; return fbVideoSetCrop(video.value, INT_MAX, INT_MAX, INT_MAX, INT_MAX); }},
    {"fbVideoSetRotation_NotAQuarter", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { OpenVideo video; return fbVideoSetRotation(video.value, 91); }},
    {"fbVideoSetRotation_Minimum", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { OpenVideo video; return fbVideoSetRotation(video.value, INT_MIN); }},
    {"fbVideoSetOutput_NullHandle", FB_VIDEO_NULL_HANDLE,
     [](Handles&) { return fbVideoSetOutput(nullptr, FB_PIXEL_CODE_RGB24, 0, 0, 0); }},
    {"fbVideoSetOutput_CodeOutsideTable", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { OpenVideo video; return fbVideoSetOutput(video.value, 1, 0, 0, 0); }},
    {"fbVideoSetOutput_OneSideZero", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { OpenVideo video; return fbVideoSetOutput(video.value, FB_PIXEL_CODE_RGB24, 64, 0, 0); }},
    {"fbVideoSetOutput_NegativeSize", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { OpenVideo video; return fbVideoSetOutput(video.value, FB_PIXEL_CODE_RGB24, -64, -48, 0); }},
    {"fbVideoSetOutput_HugeSize_KeepsTheOutput", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) {
         // A refused output must leave the earlier one in force. The buffer size still being 176 *
         // 144 * 3 = 76032 shows that the huge width and height were not stored.
         OpenVideo video;
         const int32_t result = fbVideoSetOutput(video.value, FB_PIXEL_CODE_RGB24, INT_MAX, INT_MAX, 0);
         EXPECT_EQ(fbVideoBufferSize(video.value), 176 * 144 * 3);
         return result;
     }},
    {"fbVideoSetOutput_ScalerFlags7fff_KeepsTheOutput", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) {
         // Size and code are valid and just the scaler flags are bad. Had the call stored them
         // before it checked the flags, the buffer size would now be 64 * 48 * 4 = 12288 instead
         // of 76032.
         OpenVideo video;
         const int32_t result = fbVideoSetOutput(video.value, FB_PIXEL_CODE_RGBA, 64, 48, 0x7fff);
         EXPECT_EQ(fbVideoBufferSize(video.value), 176 * 144 * 3);
         return result;
     }},
    {"fbVideoSetOutput_ScalerFlagsInt32Max", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { OpenVideo video; return fbVideoSetOutput(video.value, FB_PIXEL_CODE_RGB24, 0, 0, INT_MAX); }},
    {"fbVideoSetOutput_ScalerFlagsWithoutAMethod", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { OpenVideo video; return fbVideoSetOutput(video.value, FB_PIXEL_CODE_RGB24, 0, 0, 0x40000); }},
    {"fbVideoBufferSize_NullHandle", FB_VIDEO_NULL_HANDLE,
     [](Handles&) { return static_cast<int32_t>(fbVideoBufferSize(nullptr)); }},
    {"fbVideoNextFrame_NullHandle", FB_VIDEO_NULL_HANDLE,
     [](Handles&) { return fbVideoNextFrame(nullptr, nullptr, 0, nullptr); }},
    {"fbVideoNextFrame_NullBuffer", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { return VideoDeliveryRow([](void* v, uint8_t*, FbFrameInfo* i) { return fbVideoNextFrame(v, nullptr, 1 << 20, i); }); }},
    {"fbVideoNextFrame_BufferOneByteShort_WritesNothing", FB_VIDEO_BUFFER_TOO_SMALL,
     [](Handles&) { return VideoDeliveryRow([](void* v, uint8_t* b, FbFrameInfo* i) { return fbVideoNextFrame(v, b, fbVideoBufferSize(v) - 1, i); }); }},
    {"fbVideoNextFrame_InfoStructSizeZero_WritesNothing", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { return VideoDeliveryRow([](void* v, uint8_t* b, FbFrameInfo* i) { i->structSize = 0; return fbVideoNextFrame(v, b, 1 << 20, i); }); }},
    {"fbVideoNextFrame_NullInfo", FB_VIDEO_OK,
     [](Handles&) { return VideoDeliveryRow([](void* v, uint8_t* b, FbFrameInfo*) { return fbVideoNextFrame(v, b, fbVideoBufferSize(v), nullptr); }); }},
    {"fbVideoFrameAtIndex_NullHandle", FB_VIDEO_NULL_HANDLE,
     [](Handles&) { return fbVideoFrameAtIndex(nullptr, 0, nullptr, 0, nullptr); }},
    {"fbVideoFrameAtIndex_Negative_WritesNothing", FB_VIDEO_OUT_OF_RANGE,
     [](Handles&) { return VideoDeliveryRow([](void* v, uint8_t* b, FbFrameInfo* i) { return fbVideoFrameAtIndex(v, -1, b, 1 << 20, i); }); }},
    {"fbVideoFrameAtIndex_AtTheCount_WritesNothing", FB_VIDEO_OUT_OF_RANGE,
     [](Handles&) { return VideoDeliveryRow([](void* v, uint8_t* b, FbFrameInfo* i) { return fbVideoFrameAtIndex(v, 50, b, 1 << 20, i); }); }},
    {"fbVideoFrameAtIndex_BufferTooSmall_WritesNothing", FB_VIDEO_BUFFER_TOO_SMALL,
     [](Handles&) { return VideoDeliveryRow([](void* v, uint8_t* b, FbFrameInfo* i) { return fbVideoFrameAtIndex(v, 3, b, 100, i); }); }},
    {"fbVideoFrameAtTime_NullHandle", FB_VIDEO_NULL_HANDLE,
     [](Handles&) { return fbVideoFrameAtTime(nullptr, 0.0, nullptr, 0, nullptr); }},
    {"fbVideoFrameAtTime_NaN_WritesNothing", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { return VideoDeliveryRow([](void* v, uint8_t* b, FbFrameInfo* i) { return fbVideoFrameAtTime(v, kNaN, b, 1 << 20, i); }); }},
    {"fbVideoFrameAtTime_Infinity_WritesNothing", FB_VIDEO_OUT_OF_RANGE,
     [](Handles&) { return VideoDeliveryRow([](void* v, uint8_t* b, FbFrameInfo* i) { return fbVideoFrameAtTime(v, kInfinity, b, 1 << 20, i); }); }},
    {"fbVideoFrameAtTime_AtTheEnd_WritesNothing", FB_VIDEO_OUT_OF_RANGE,
     [](Handles&) { return VideoDeliveryRow([](void* v, uint8_t* b, FbFrameInfo* i) { return fbVideoFrameAtTime(v, 2.0, b, 1 << 20, i); }); }},
    {"fbVideoFrameAtTime_BeforeTheStart_WritesNothing", FB_VIDEO_OUT_OF_RANGE,
     [](Handles&) { return VideoDeliveryRow([](void* v, uint8_t* b, FbFrameInfo* i) { return fbVideoFrameAtTime(v, -0.001, b, 1 << 20, i); }); }},
    {"fbVideoFramesAtIndices_NullHandle", FB_VIDEO_NULL_HANDLE,
     [](Handles&) { return fbVideoFramesAtIndices(nullptr, nullptr, 0, nullptr, 0, nullptr); }},
    {"fbVideoFramesAtIndices_NullIndices", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { return VideoDeliveryRow([](void* v, uint8_t* b, FbFrameInfo* i) { return fbVideoFramesAtIndices(v, nullptr, 1, b, 1 << 18, i); }); }},
    {"fbVideoFramesAtIndices_NegativeCount", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { return VideoDeliveryRow([](void* v, uint8_t* b, FbFrameInfo* i) { const int64_t k[] = {0}; return fbVideoFramesAtIndices(v, k, -1, b, 1 << 18, i); }); }},
    {"fbVideoFramesAtIndices_StrideTooSmall_WritesNothing", FB_VIDEO_BUFFER_TOO_SMALL,
     [](Handles&) { return VideoDeliveryRow([](void* v, uint8_t* b, FbFrameInfo* i) { const int64_t k[] = {0}; return fbVideoFramesAtIndices(v, k, 1, b, fbVideoBufferSize(v) - 1, i); }); }},
    {"fbVideoFramesAtIndices_StrideOverflows", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { return VideoDeliveryRow([](void* v, uint8_t* b, FbFrameInfo*) { const int64_t k[] = {0, 1}; return fbVideoFramesAtIndices(v, k, 2, b, INT64_MAX, nullptr); }); }},
    {"fbVideoFramesAtIndices_OneIndexOutOfRange_WritesNothing", FB_VIDEO_OUT_OF_RANGE,
     [](Handles&) { return VideoDeliveryRow([](void* v, uint8_t* b, FbFrameInfo*) { const int64_t k[] = {3, 50}; return fbVideoFramesAtIndices(v, k, 2, b, fbVideoBufferSize(v), nullptr); }); }},
    {"fbVideoFramesAtIndices_CountZero", FB_VIDEO_OK,
     [](Handles&) { return VideoDeliveryRow([](void* v, uint8_t* b, FbFrameInfo* i) { const int64_t k[] = {0}; return fbVideoFramesAtIndices(v, k, 0, b, fbVideoBufferSize(v), i); }); }},
    {"fbVideoClose_Null", FB_VIDEO_OK, [](Handles&) { return fbVideoClose(nullptr); }},

    // Diagnostics: a text for anything, never NULL.
    {"DescribeResult_UnknownFamilyAndCode", 0,
     [](Handles&) {
         // The two lists make 25 pairs, and each must give a text that is neither NULL nor empty.
         // The extremes are there so that a lookup by table index would be caught reading out of
         // bounds. In the condition below the NULL test comes first, so the second call is
         // dereferenced just when the first gave a text.
         const int32_t families[] = {INT_MIN, -1, 0, 5, INT_MAX};
         const int32_t codes[] = {INT_MIN, -100000, -7, 1, INT_MAX};
         for (int32_t family : families)
             for (int32_t code : codes)
                 if (!DescribeResult(family, code) || !*DescribeResult(family, code)) return 1;
         return 0;
     }},
    // fbMaskCredentials: "rtsp://***@cam/" is 15 bytes; a refused call
    // leaves the buffer as it was.
    {"fbMaskCredentials_NullText_WritesNothing", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { char out[32] = "kept"; const int32_t r = fbMaskCredentials(nullptr, out, sizeof out); return std::string(out) == "kept" ? r : 1; }},
    {"fbMaskCredentials_NullOutWithASize", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { return fbMaskCredentials("rtsp://u:p@cam/", nullptr, 16); }},
    {"fbMaskCredentials_NegativeSize_WritesNothing", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { char out[32] = "kept"; const int32_t r = fbMaskCredentials("rtsp://u:p@cam/", out, -1); return std::string(out) == "kept" ? r : 1; }},
    {"fbMaskCredentials_MinimumSize_WritesNothing", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { char out[32] = "kept"; const int32_t r = fbMaskCredentials("rtsp://u:p@cam/", out, INT32_MIN); return std::string(out) == "kept" ? r : 1; }},
    {"fbMaskCredentials_SizeZero_AnswersTheLength", 15,
     [](Handles&) { char out[32] = "kept"; const int32_t r = fbMaskCredentials("rtsp://u:p@cam/", out, 0); return std::string(out) == "kept" ? r : -100; }},
    {"fbMaskCredentials_NoRoomForTheNul_WritesNothing", 15,
     [](Handles&) { char out[32] = "kept"; const int32_t r = fbMaskCredentials("rtsp://u:p@cam/", out, 15); return std::string(out) == "kept" ? r : -100; }},
    {"fbMaskCredentials_ExactSize", 15,
     [](Handles&) { char out[16]; const int32_t r = fbMaskCredentials("rtsp://u:p@cam/", out, sizeof out); return std::string(out) == "rtsp://***@cam/" ? r : -100; }},
    {"fbMaskCredentials_EmptyText", 0,
     [](Handles&) { char out[1] = {'x'}; const int32_t r = fbMaskCredentials("", out, 1); return out[0] == '\0' ? r : -100; }},
};

// The fixture is empty because the shared objects live in Handles, which the test body creates.
// Its job is to give TEST_P the Row parameter.
class BadInput : public testing::TestWithParam<Row> {};

TEST_P(BadInput, GetsItsDocumentedCode) {
    // Built inside the body, so each row starts with nothing created and its decoders, converter
    // and reader are released when the body ends, also after a failed expectation. Sharing one
    // object between rows would let settings such as a byte limit or a started drain leak into the
    // next row.
    Handles handles;
    EXPECT_EQ(GetParam().call(handles), GetParam().expected);
}

// The name generator turns a row into a test such as
// EveryExportedFunction/BadInput.GetsItsDocumentedCode/SendPacket_SizeZero, which can be picked
// with a filter. GoogleTest stops the program on a repeated or malformed name, so copying a row
// means renaming it.
INSTANTIATE_TEST_SUITE_P(EveryExportedFunction, BadInput, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A NULL handle address or NULL output at every exported function, one row
// per function at least (several where it has several outputs). The header
// is the list: a function declared there without a row here fails
// EveryHeaderFunctionHasANullRow. Outputs that must stay untouched hold
// sentinels the row checks.
struct NullRow {
    // Must be spelled exactly as in the header, because the completeness test looks the name up as
    // it stands. A name with an added case, such as avpGetLiveStats_NullStats, does not count for
    // its function, so a row with the bare name is needed as well. The same name may appear twice.
    const char* function;
    int32_t expected;
    std::function<int32_t(Handles&)> call;
};

// Functions without a pointer argument have a row too, which simply calls them, because the
// completeness test makes no exceptions. For a function with several outputs a row may try them in
// turn and fold the answers into one value.
const NullRow kNullRows[] = {
    {"Create", FB_DECODE_ERROR, [](Handles&) { return Create(nullptr); }},
    {"CreateEX", FB_DECODE_ERROR, [](Handles&) { return CreateEX(nullptr, FB_CODEC_H264); }},
    {"Init", 0, [](Handles&) { return Init(); }},                          // no pointer argument
    {"EnableDxvaAccel", 0, [](Handles&) { return EnableDxvaAccel(); }},    // no pointer argument
    {"IsDxvaAccelEnabled", 0, [](Handles&) { return IsDxvaAccelEnabled(); }},  // no pointer argument
    {"SetInputBuffer", FB_DECODE_ERROR, [](Handles&) { return SetInputBuffer(nullptr, kBytes, 5); }},
    {"SetExtradataBuffer", FB_DECODE_ERROR, [](Handles&) { return SetExtradataBuffer(nullptr, nullptr, 0); }},
    {"SendPacket", FB_DECODE_ERROR, [](Handles&) { return SendPacket(nullptr, kBytes, 5); }},
    {"ReceiveFrame", FB_DECODE_ERROR, [](Handles&) { return ReceiveFrame(nullptr); }},
    {"SendEndOfStream", FB_DECODE_ERROR, [](Handles&) { return SendEndOfStream(nullptr); }},
    {"FlushDecoder", FB_DECODE_ERROR, [](Handles&) { return FlushDecoder(nullptr); }},
    {"SetDecoderThreadCount", FB_DECODE_ERROR, [](Handles&) { return SetDecoderThreadCount(nullptr, 1); }},
    {"SetDecoderInputMode", FB_DECODE_ERROR, [](Handles&) { return SetDecoderInputMode(nullptr, FB_DECODER_INPUT_SLICES); }},
    {"FreeDecoder", FB_DECODE_OK, [](Handles&) { return FreeDecoder(nullptr); }},
    {"GetOriginalWidth", -1, [](Handles&) { return GetOriginalWidth(nullptr); }},
    {"GetOriginalHeight", -1, [](Handles&) { return GetOriginalHeight(nullptr); }},
    {"GetDecoderBackBufferUnsafe", FB_PLANES_NO_FRAME,
     [](Handles& h) {
         h.FillSentinels();
         // Holds the value the row returns. It starts as the answer for a NULL handle address and
         // is replaced if one of the calls below answers something unexpected.
         int32_t worst = GetDecoderBackBufferUnsafe(nullptr, h.planes, h.lineSizes, &h.format, &h.width, &h.height);
         // each output NULL in turn, on a decoder holding a frame
         for (int missing = 0; missing < 5; ++missing) {
             // Each pass replaces one of the five outputs with NULL and passes the other four as
             // usual. The decoder is made in the first pass and reused, and it holds a frame, so a
             // missing output is the one reason to refuse.
             const int32_t result = GetDecoderBackBufferUnsafe(
                 h.WithFrame(), missing == 0 ? nullptr : h.planes, missing == 1 ? nullptr : h.lineSizes,
                 missing == 2 ? nullptr : &h.format, missing == 3 ? nullptr : &h.width,
                 missing == 4 ? nullptr : &h.height);
             // FB_DECODE_ERROR is the answer wanted for a missing output. Any other code takes the
             // place of the stored value and so reaches the row's comparison.
             if (result != FB_DECODE_ERROR) worst = result;
         }
         // One check after the loop covers the NULL handle call and the five others, since the
         // sentinels were stored once before them. A frame was there to describe, so this also
         // shows that the pointers are checked before the first write.
         EXPECT_TRUE(h.SentinelsUntouched());
         return worst;
     }},
    {"CreateGpuCuda", FB_DECODE_ERROR, [](Handles&) { return CreateGpuCuda(nullptr, FB_CODEC_H264, 0); }},
    {"IsGpuCudaSupported", 0, [](Handles&) { return IsGpuCudaSupported(0, 0); }},  // no pointer argument
    {"SetOutFrameFormat", FB_OUTPUT_NO_FRAME, [](Handles&) { return SetOutFrameFormat(nullptr, 0, 3, 64, 48); }},
    {"GetOutBufferSize", -1, [](Handles&) { return GetOutBufferSize(nullptr); }},
    {"GetWidth", -1, [](Handles&) { return GetWidth(nullptr); }},
    {"GetHeight", -1, [](Handles&) { return GetHeight(nullptr); }},
    {"GetOutPixelFormat", -1, [](Handles&) { return GetOutPixelFormat(nullptr); }},
    {"CalculateBufferSize", -1, [](Handles&) { return CalculateBufferSize(3, 0, 0); }},  // no pointer argument
    {"CalculatePlaneOffsetsAndStrides", -1,
     [](Handles& h) {
         h.FillSentinels();
         // Format and size are valid and one array is NULL. In this case the other array is left
         // as it was, whereas a bad format or size clears both arrays in the rows of the main
         // table.
         const int32_t a = CalculatePlaneOffsetsAndStrides(h.buffer.data(), 0, 64, 48, nullptr, h.lineSizes);
         const int32_t b = CalculatePlaneOffsetsAndStrides(h.buffer.data(), 0, 64, 48, h.planes, nullptr);
         EXPECT_TRUE(h.SentinelsUntouched());
         // Both calls must give the same answer, which is then compared with the expected -1. If
         // they differ the row returns 1 and fails.
         return a == b ? a : 1;
     }},
    {"FillOutBuffer", FB_OUTPUT_EMPTY_HANDLE, [](Handles& h) { return FillOutBuffer(nullptr, h.buffer.data()); }},
    {"FillOutBufferChecked", FB_OUTPUT_EMPTY_HANDLE,
     [](Handles& h) { return FillOutBufferChecked(nullptr, h.buffer.data(), 1 << 20); }},
    {"FillTwoOutBufferGpu", FB_OUTPUT_EMPTY_HANDLE,
     [](Handles& h) { return FillTwoOutBufferGpu(nullptr, 0, 64, 48, h.buffer.data(), 0, 64, 48, h.buffer.data()); }},
    {"CreateColorConvertor", FB_CONVERT_FAILED,
     [](Handles&) { return CreateColorConvertor(nullptr, 0, 64, 48, 3, 64, 48, SWS_BILINEAR); }},
    {"Convert", FB_CONVERT_EMPTY_HANDLE, [](Handles& h) { return Convert(nullptr, h.buffer.data(), 0, h.buffer.data()); }},
    {"FreeColorConvertor", 0, [](Handles&) { return FreeColorConvertor(nullptr), 0; }},
    {"avpInitialize", 0, [](Handles&) { return avpInitialize(), 0; }},  // no pointer argument
    {"avpOpen", FB_READER_CANNOT_OPEN, [](Handles&) { return avpOpen(FixturePath("h264_bframes.mp4").c_str(), nullptr); }},
    {"avpOpenWithTimeout", FB_READER_CANNOT_OPEN,
     [](Handles&) { return avpOpenWithTimeout(FixturePath("h264_bframes.mp4").c_str(), 1000, nullptr); }},
    {"avpOpenMemory", FB_READER_CANNOT_OPEN,
     [](Handles&) { return avpOpenMemory(RandomBytes().data(), static_cast<int32_t>(RandomBytes().size()), nullptr); }},
    {"avpGetFileInfo", FB_READER_NULL_HANDLE, [](Handles& h) { return avpGetFileInfo(h.Reader(), nullptr); }},
    {"avpGetExtradata", FB_READER_NULL_HANDLE,
     [](Handles& h) {
         const uint8_t* data = kBytes;
         int32_t size = -7;
         // Each call leaves out one of the two outputs. The one that was passed must keep its
         // start value, so a caller is not left with a pointer without its size or the reverse.
         const int32_t a = avpGetExtradata(h.Reader(), nullptr, &size);
         const int32_t b = avpGetExtradata(h.Reader(), &data, nullptr);
         EXPECT_EQ(size, -7);
         EXPECT_EQ(data, kBytes);
         return a == b ? a : 1;
     }},
    {"avpSeekNearestKeyframe", FB_READER_NULL_HANDLE, [](Handles&) { return avpSeekNearestKeyframe(nullptr, 0); }},
    {"avpReadNextVideoFrame", FB_READER_NULL_HANDLE,
     [](Handles& h) {
         const uint8_t* data = kBytes;
         int32_t size = -7;
         double timeMs = -7;
         // The three calls leave out one output each, on a reader that has read nothing yet. Their
         // answers are compared at the end, and the outputs that were passed must still hold their
         // start values.
         const int32_t a = avpReadNextVideoFrame(h.Reader(), nullptr, &size, &timeMs);
         const int32_t b = avpReadNextVideoFrame(h.Reader(), &data, nullptr, &timeMs);
         const int32_t c = avpReadNextVideoFrame(h.Reader(), &data, &size, nullptr);
         EXPECT_EQ(data, kBytes);
         EXPECT_EQ(size, -7);
         EXPECT_EQ(timeMs, -7);
         // nothing was consumed: the first packet is still the next one
         EXPECT_EQ(avpReadNextVideoFrame(h.Reader(), &data, &size, &timeMs), FB_READER_OK);
         // Had a refused call taken a packet, the read above would have returned a later one. The
         // keyframe flag is the evidence that it returned the clip's first packet.
         EXPECT_EQ(avpIsKeyframe(h.Reader()), 1);
         return a == b && b == c ? a : 1;
     }},
    {"avpIsKeyframe", FB_READER_NULL_HANDLE, [](Handles&) { return avpIsKeyframe(nullptr); }},
    {"avpClose", FB_READER_NULL_HANDLE, [](Handles&) { return avpClose(nullptr); }},
    {"DescribeResult", 0, [](Handles&) { return DescribeResult(0, 0) ? 0 : 1; }},  // no pointer argument
    {"SendPacketWithTime", FB_DECODE_ERROR,
     [](Handles&) { return SendPacketWithTime(nullptr, kBytes, 5, 0, 0, 1, 0); }},
    {"GetFrameInfo", FB_DECODE_ERROR,
     [](Handles&) {
         FbFrameInfo info{};
         // The info argument is valid, so the NULL handle address is what decides the answer.
         info.structSize = sizeof info;
         return GetFrameInfo(nullptr, &info);
     }},
    {"avpGetStreamInfo", FB_READER_BAD_ARGUMENT,
     [](Handles& h) { return avpGetStreamInfo(h.Reader(), nullptr); }},
    {"avpReadNextVideoPacket", FB_READER_BAD_ARGUMENT,
     [](Handles& h) { return avpReadNextVideoPacket(h.Reader(), nullptr); }},
    // NULL restores standard error; a NULL user with a callback is the host's business.
    {"fbSetLogCallback", 0, [](Handles&) { fbSetLogCallback(nullptr, nullptr); return 0; }},
    {"fbSetLogLevel", 0, [](Handles&) { fbSetLogLevel(AV_LOG_ERROR); return 0; }},  // no pointer argument
    {"avpOpenWithOptions", FB_READER_CANNOT_OPEN,
     [](Handles&) { return avpOpenWithOptions(FixturePath("h264_bframes.mp4").c_str(), "", 1000, nullptr); }},
    {"avpOpenMemoryWithOptions", FB_READER_CANNOT_OPEN,
     [](Handles&) { return avpOpenMemoryWithOptions(kBytes, 5, "", nullptr); }},
    {"avpInterrupt", FB_READER_NULL_HANDLE, [](Handles&) { return avpInterrupt(nullptr); }},
    {"fbVideoOpen", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { return fbVideoOpen(FixturePath("h264_bframes.mp4").c_str(), nullptr, nullptr); }},
    {"fbVideoOpenMemory", FB_VIDEO_BAD_ARGUMENT, [](Handles&) { return fbVideoOpenMemory(kBytes, 5, nullptr, nullptr); }},
    {"avpOpenCallbacks", FB_READER_BAD_ARGUMENT, [](Handles&) { return CallbacksOpenRow(false, [](FbIoCallbacks*) { return false; }); }},
    {"fbVideoOpenCallbacks", FB_VIDEO_BAD_ARGUMENT, [](Handles&) { return CallbacksOpenRow(true, [](FbIoCallbacks*) { return false; }); }},
    {"avpGetVideoStreamCount", FB_READER_NULL_HANDLE, [](Handles&) { return avpGetVideoStreamCount(nullptr); }},
    {"avpGetStreamInfoAt", FB_READER_BAD_ARGUMENT, [](Handles& h) { return avpGetStreamInfoAt(h.Reader(), 0, nullptr); }},
    {"fbVideoKeyframeIndices", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { OpenVideo video; return fbVideoKeyframeIndices(video.value, nullptr, 0, nullptr); }},
    {"fbVideoFrameTimes", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { OpenVideo video; return fbVideoFrameTimes(video.value, nullptr, 0, nullptr); }},
    // No pointer argument: numbers outside FFmpeg's table name nothing.
    {"fbPixelFormatName", 0,
     [](Handles&) {
         // Format 0 has a name, so the NULL answers below cannot come from a lookup that finds
         // nothing at all.
         EXPECT_STREQ(fbPixelFormatName(0), "yuv420p");
         // Each wrong answer adds its own power of two, so the failing value says which numbers
         // were given a name: 5, for example, means -1 and INT32_MIN. The expected 0 means that
         // none was.
         return (fbPixelFormatName(-1) ? 1 : 0) + (fbPixelFormatName(100000) ? 2 : 0) +
                (fbPixelFormatName(INT32_MIN) ? 4 : 0);
     }},
    {"fbVideoGetStreamInfo", FB_VIDEO_NULL_HANDLE,
     [](Handles&) { AvpStreamInfo info{}; info.structSize = sizeof info; return fbVideoGetStreamInfo(nullptr, &info); }},
    {"fbVideoSetOutput", FB_VIDEO_NULL_HANDLE, [](Handles&) { return fbVideoSetOutput(nullptr, 3, 0, 0, 0); }},
    {"fbVideoBufferSize", FB_VIDEO_NULL_HANDLE,
     [](Handles&) { return static_cast<int32_t>(fbVideoBufferSize(nullptr)); }},
    {"fbVideoNextFrame", FB_VIDEO_NULL_HANDLE,
     [](Handles& h) { return fbVideoNextFrame(nullptr, h.buffer.data(), 100, nullptr); }},
    {"fbVideoFrameAtIndex", FB_VIDEO_NULL_HANDLE,
     [](Handles& h) { return fbVideoFrameAtIndex(nullptr, 0, h.buffer.data(), 100, nullptr); }},
    {"fbVideoFrameAtTime", FB_VIDEO_NULL_HANDLE,
     [](Handles& h) { return fbVideoFrameAtTime(nullptr, 0.0, h.buffer.data(), 100, nullptr); }},
    {"fbVideoFramesAtIndices", FB_VIDEO_NULL_HANDLE,
     [](Handles& h) {
         // One valid index and a real buffer leave the NULL handle as the thing to refuse.
         const int64_t indices[] = {0};
         return fbVideoFramesAtIndices(nullptr, indices, 1, h.buffer.data(), 100, nullptr);
     }},
    {"fbVideoInterrupt", FB_VIDEO_NULL_HANDLE, [](Handles&) { return fbVideoInterrupt(nullptr); }},
    {"fbVideoGetLiveStats", FB_VIDEO_NULL_HANDLE,
     [](Handles&) { AvpLiveStats stats{}; stats.structSize = sizeof stats; return fbVideoGetLiveStats(nullptr, &stats); }},
    {"fbVideoGetLiveStats_NullStats", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { OpenVideo video; return fbVideoGetLiveStats(video.value, nullptr); }},
    {"fbVideoGetLiveStats_StructSizeTooSmall_WritesNothing", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) {
         OpenVideo video;
         AvpLiveStats stats{};
         // One byte less than the struct as the header now declares it must be refused. The stream
         // and frame rows measure from a constant for the first version instead, so if
         // AvpLiveStats gains fields and shorter structs stay allowed, this row has to change.
         stats.structSize = sizeof stats - 1;
         // A packet count is not negative, so the -7 shows whether the statistics were written in
         // spite of the refusal.
         stats.packets = -7;
         const int32_t result = fbVideoGetLiveStats(video.value, &stats);
         EXPECT_EQ(stats.packets, -7);
         return result;
     }},
    {"avpGetLiveStats", FB_READER_NULL_HANDLE,
     [](Handles&) { AvpLiveStats stats{}; stats.structSize = sizeof stats; return avpGetLiveStats(nullptr, &stats); }},
    {"avpGetLiveStats_NullStats", FB_READER_BAD_ARGUMENT,
     [](Handles& h) { return avpGetLiveStats(h.Reader(), nullptr); }},
    {"avpGetLiveStats_StructSizeTooSmall_WritesNothing", FB_READER_BAD_ARGUMENT,
     [](Handles& h) {
         // The same size rule on the reader's own statistics call, which answers with the reader
         // family's code. The reader is open, so the size is the one thing wrong.
         AvpLiveStats stats{};
         stats.structSize = sizeof stats - 1;
         stats.packets = -7;
         const int32_t result = avpGetLiveStats(h.Reader(), &stats);
         EXPECT_EQ(stats.packets, -7);
         return result;
     }},
    {"fbVideoNextFrame_InfoBelowFirstVersion", FB_VIDEO_BAD_ARGUMENT,
     [](Handles&) { return VideoDeliveryRow([](void* v, uint8_t* b, FbFrameInfo* i) { i->structSize = FB_FRAME_INFO_SIZE_V1 - 1; return fbVideoNextFrame(v, b, 1 << 20, i); }); }},
    {"fbVideoClose", FB_VIDEO_OK, [](Handles&) { return fbVideoClose(nullptr); }},
    {"GetLibraryVersion", FB_VERSION_NUMBER, [](Handles&) { return GetLibraryVersion(); }},  // no pointer argument
    {"fbMaskCredentials", FB_VIDEO_BAD_ARGUMENT, [](Handles&) { char out[8] = "kept"; const int32_t r = fbMaskCredentials(nullptr, out, sizeof out); return std::string(out) == "kept" ? r : 1; }},
    {"fbMaskCredentials", FB_VIDEO_BAD_ARGUMENT, [](Handles&) { return fbMaskCredentials("a", nullptr, 8); }},
    {"SetDecoderLimits", FB_DECODE_ERROR, [](Handles&) { return SetDecoderLimits(nullptr, 1920 * 1080, 1 << 20); }},
    {"SetOutputThreadCount", FB_OUTPUT_EMPTY_HANDLE, [](Handles&) { return SetOutputThreadCount(nullptr, 2); }},
    {"SetOutRotation", FB_OUTPUT_EMPTY_HANDLE, [](Handles&) { return SetOutRotation(nullptr, 90); }},
    {"SetOutCrop", FB_OUTPUT_EMPTY_HANDLE, [](Handles&) { return SetOutCrop(nullptr, 0, 0, 8, 8); }},
    {"SetOutColorOverride", FB_OUTPUT_EMPTY_HANDLE, [](Handles&) { return SetOutColorOverride(nullptr, 1, 2, -1); }},
    {"fbVideoSetColorOverride", FB_VIDEO_NULL_HANDLE, [](Handles&) { return fbVideoSetColorOverride(nullptr, 1, 2, -1); }},
    {"fbVideoSetCrop", FB_VIDEO_NULL_HANDLE, [](Handles&) { return fbVideoSetCrop(nullptr, 0, 0, 8, 8); }},
    {"fbVideoSetRotation", FB_VIDEO_NULL_HANDLE, [](Handles&) { return fbVideoSetRotation(nullptr, 90); }},
    {"SetColorConvertorThreadCount", FB_CONVERT_EMPTY_HANDLE,
     [](Handles&) { return SetColorConvertorThreadCount(nullptr, 2); }},
    {"SetColorConvertorCrop", FB_CONVERT_EMPTY_HANDLE, [](Handles&) { return SetColorConvertorCrop(nullptr, 0, 0, 8, 8); }},
};

// A separate fixture from BadInput because the parameter type differs. The two tables also have
// different naming rules, which the instantiation below takes care of.
class NullAddress : public testing::TestWithParam<NullRow> {};

TEST_P(NullAddress, AnsweredWithoutWriting) {
    // As in BadInput, the objects belong to this one row. Rows that pass NULL handles create
    // nothing, because the members are made on demand.
    Handles handles;
    EXPECT_EQ(GetParam().call(handles), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(EveryExportedFunction, NullAddress, testing::ValuesIn(kNullRows),
                         [](const testing::TestParamInfo<NullRow>& info) {
                             // The table index is added because names may repeat:
                             // fbMaskCredentials has two rows, which would otherwise clash. The
                             // first row becomes Create_0. Inserting a row shifts the numbers of
                             // those after it, so filters should match the function name and not
                             // the number.
                             return std::string(info.param.function) + "_" + std::to_string(info.index);
                         });

// Keeps kNullRows in step with the header by reading the header as text when the test runs. It is
// a plain test that shares the name NullAddress with the fixture above; the parameterized tests
// carry the EveryExportedFunction prefix, so GoogleTest treats the two as separate suites.
TEST(NullAddress, EveryHeaderFunctionHasANullRow) {
    std::ifstream header(FRAMEBRIDGE_HEADER);
    // Stops the test if the header cannot be read, and prints the path that was tried. Going on
    // would search an empty text and report a misleading count.
    ASSERT_TRUE(header.good()) << FRAMEBRIDGE_HEADER;
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration. The text is a named variable because the regex iterators below point into it.
    const std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    // A set, so functions with several rows are stored once.
    std::set<std::string> rows;
    for (const NullRow& row : kNullRows) rows.insert(row.function);
    // Looks for FRAMEBRIDGE_API at the very start of a line, skips the return type and captures
    // the last word before the opening parenthesis. "FRAMEBRIDGE_API int32_t SendPacket(" gives
    // "SendPacket". The newline in front keeps the macro's own #define lines from matching; it
    // also means that an indented declaration would not be seen.
    const std::regex declaration(R"(\nFRAMEBRIDGE_API\s+[\w\s\*]*?\b(\w+)\s*\()");
    int declared = 0;
    // A default-constructed iterator marks the end of the matches.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration); it != std::sregex_iterator(); ++it) {
        ++declared;
        // EXPECT lets the loop continue, so one run lists all the functions that lack a row.
        EXPECT_TRUE(rows.count((*it)[1].str())) << (*it)[1].str() << " has no row in kNullRows";
    }
    // Guards against a pattern that no longer fits the header. With no matches the loop would
    // check nothing and the test would pass, so a change in how functions are declared shows up
    // here. The 40 is a floor and not the exact count.
    EXPECT_GT(declared, 40);
}

}  // namespace
