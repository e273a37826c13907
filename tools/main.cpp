// framebridge: inspect, decode, bench and preview video files, and watch
// live sources, through the framebridge library.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common.h"

namespace {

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
    "  bench   frames per second for reading, decoding, and decoding + BGR24\n"
    "  watch   a live source's frame rate, bit rate, gaps and reconnects, each second\n"
    "\n"
    "framebridge COMMAND --help shows a command's options.\n"
    "Exit status: 0 success, 1 the file or the library failed, 2 bad arguments,\n"
    "130 stopped by Ctrl-C (after printing what was measured so far; a second\n"
    "Ctrl-C stops at once).\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const std::string command = argv[1];
    if (IsHelp(command) || command == "help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    try {
        const Stop::Guard stopGuard;
        const std::vector<std::string> args(argv + 2, argv + argc);
        if (command == "info") return RunInfo(args);
        if (command == "decode") return RunDecode(args);
        if (command == "sheet") return RunSheet(args);
        if (command == "bench") return RunBench(args);
        if (command == "watch") return RunWatch(args);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "framebridge %s: out of memory\n", command.c_str());
        return kExitFailure;
    }
    std::fprintf(stderr, "framebridge: unknown command '%s'\n\n%s", command.c_str(), kUsage);
    return kExitUsage;
}
