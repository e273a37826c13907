// framebridge: inspect, decode, bench and preview video files, and watch
// live sources, through the framebridge library.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswscale/swscale.h>
}

#include "common.h"

namespace {

// Picks the command named by the first argument, hands it the arguments after that name, and
// returns its result as the exit status. Help and version requests are answered first, before the
// Ctrl-C handling is set up. Running out of memory inside a command becomes an ordinary failure,
// and an unknown command a usage error.
const char kUsage[] =
    "usage: framebridge COMMAND [FILE|URL] [OPTIONS]\n"
    "\n"
    "Reads and decodes video through the framebridge library. Without FILE\n"
    "every command uses the bundled sample clip.\n"
    "\n"
    "commands:\n"
    "  info    codec, duration, frame size and format, packets and keyframes\n"
    "  decode  decode every frame, optionally writing frames as PNG or raw YUV\n"
    "  sheet   a contact sheet of evenly spaced keyframes, as one PNG\n"
    "  frames  exact frames by index or by time, as PNG\n"
    "  bench   frames per second for reading, decoding, and decoding + BGR24\n"
    "  watch   a live source's frame rate, bit rate, gaps and reconnects, each second\n"
    "\n"
    "framebridge COMMAND --help shows a command's options; framebridge --version\n"
    "shows the library's and FFmpeg's versions.\n"
    "Exit status: 0 success, 1 the file or the library failed, 2 bad arguments,\n"
    "130 stopped by Ctrl-C (after printing what was measured so far; a second\n"
    "Ctrl-C stops at once).\n";

// FFmpeg's libraries as the program runs them, which may differ from the
// headers it was built with.
void PrintVersions() {
    // The library's version is one number with two decimal digits each for the minor and patch
    // parts: 10203 prints as 1.2.3.
    const int32_t library = GetLibraryVersion();
    std::printf("framebridge %d.%d.%d\n", library / 10000, library / 100 % 100, library % 100);
    struct {
        const char* name;
        unsigned version;
    } const libraries[] = {{"libavcodec", avcodec_version()},
                           {"libavformat", avformat_version()},
                           {"libavfilter", avfilter_version()},
                           {"libavutil", avutil_version()},
                           {"libswscale", swscale_version()}};
    std::printf("FFmpeg %s:", av_version_info());
    // FFmpeg packs a version into one number too, but with minor and micro in the two lowest
    // bytes: 0x010203 prints as 1.2.3.
    for (const auto& entry : libraries)
        std::printf(" %s %u.%u.%u", entry.name, AV_VERSION_MAJOR(entry.version),
                    AV_VERSION_MINOR(entry.version), AV_VERSION_MICRO(entry.version));
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        // Without a command the text is an error message and goes to the standard error stream;
        // when asked for, it goes to standard output, where it can be piped.
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const std::string command = argv[1];
    if (IsHelp(command) || command == "help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (command == "--version") {
        PrintVersions();
        return kExitOk;
    }
    try {
        // Declared first inside the try block, so it outlives args and covers the command's whole
        // run, whether that returns or throws.
        const Stop::Guard stopGuard;
        // argc is at least 2 here, so argv + 2 is at most the end of the list. With a command
        // alone, args is empty and the command falls back to the sample clip.
        const std::vector<std::string> args(argv + 2, argv + argc);
        if (command == "info") return RunInfo(args);
        if (command == "decode") return RunDecode(args);
        if (command == "sheet") return RunSheet(args);
        if (command == "frames") return RunFrames(args);
        if (command == "bench") return RunBench(args);
        if (command == "watch") return RunWatch(args);
    } catch (const std::bad_alloc&) {
        // command is declared outside the try block so that it can still be named here, after args
        // and stopGuard are gone.
        std::fprintf(stderr, "framebridge %s: out of memory\n", command.c_str());
        return kExitFailure;
    }
    // Reached when no name matched. The word is masked because a URL with credentials may have
    // been typed where the command belongs.
    std::fprintf(stderr, "framebridge: unknown command '%s'\n\n%s", Masked(command).c_str(),
                 kUsage);
    return kExitUsage;
}
