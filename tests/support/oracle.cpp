#include "oracle.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

namespace {

// Commands name files through tokens, so that a recorded answer is found
// again on another system, whose folders have other names.
std::string Expand(const std::string& arguments) {
    std::string expanded = arguments;
    const std::pair<std::string, std::string> tokens[] = {{"{fixtures}", FIXTURE_DIR},
                                                          {"{temp}", ::testing::TempDir()}};
    for (const auto& [token, folder] : tokens)
        for (size_t at = expanded.find(token); at != std::string::npos; at = expanded.find(token))
            expanded.replace(at, token.size(), folder);
    return expanded;
}

// A stable file name for a command: FNV-1a of its text.
std::string RecordName(const std::string& arguments) {
    // The name depends on every character of the arguments and on both constants, so changing a
    // space or a constant makes existing records impossible to find. Callers hash the text before
    // Expand, which keeps the name the same wherever the fixtures lie.
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : arguments) hash = (hash ^ c) * 1099511628211ull;
    char name[32];
    // Sixteen hex digits, the ten characters of ".framemd5" with its dot or fewer, and the final
    // zero fit in 32 bytes.
    std::snprintf(name, sizeof name, "%016llx.framemd5", static_cast<unsigned long long>(hash));
    return name;
}

std::vector<std::string> ParseFrameMd5(std::istream& in) {
    std::vector<std::string> md5s;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The hash is the sixth field; packets with side data (MPEG-TS)
        // carry more fields after it.
        size_t comma = std::string::npos;
        // The first pass starts at 0 because npos + 1 wraps round. After five passes the comma is
        // the one before the hash: in "0, 0, 0, 1, 100, abc, x" the text taken is "abc". A line
        // with fewer than five commas is skipped.
        for (int field = 0; field < 5; ++field) {
            comma = line.find(',', comma + 1);
            if (comma == std::string::npos) break;
        }
        if (comma == std::string::npos) continue;
        size_t start = comma + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        // With no further comma, find gives npos and the count becomes huge; substr then stops at
        // the end of the line.
        md5s.push_back(line.substr(start, line.find(',', start) - start));
    }
    return md5s;
}

// The standard output of a shell command; nullopt when it fails, and on
// Windows, where no ffmpeg program runs and the answers are replayed.
std::optional<std::string> RunCommand(const std::string& command) {
#if defined(_WIN32)
    (void)command;
    return std::nullopt;
#else
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    // A non-zero exit discards the output already read, so a run that failed midway is not taken
    // for a full answer.
    if (pclose(pipe) != 0) return std::nullopt;
    return output;
#endif
}

// RunCommand answers nothing on Windows: there the answers are replayed.
std::optional<std::string> RunCli(const std::string& arguments) {
    // The arguments become part of a shell line, so a caller must quote whatever the shell would
    // otherwise split or interpret.
    return RunCommand("ffmpeg -nostdin -hide_banner -v error " + Expand(arguments) +
                      " -f framemd5 - 2>/dev/null");
}

// The answer to a command, from the record folder when replaying, else from
// running it (and recorded when asked).
std::optional<std::string> Answer(const std::string& recordKey,
                                  std::optional<std::string> (*run)(const std::string&),
                                  const std::string& arguments) {
    const std::string name = RecordName(recordKey);
    if (const char* replay = std::getenv("FRAMEBRIDGE_ORACLE_DIR")) {
        std::ifstream in(std::string(replay) + "/" + name);
        if (!in) return std::nullopt;
        std::string header;
        // The line has to be taken off here because ParseCompact, unlike ParseFrameMd5, does not
        // skip lines that start with '#'.
        std::getline(in, header);  // the "# command" line
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::optional<std::string> output = run(arguments);
    if (!output) return std::nullopt;
    if (const char* record = std::getenv("FRAMEBRIDGE_ORACLE_RECORD"))
        std::ofstream(std::string(record) + "/" + name) << "# " << recordKey << "\n" << *output;
    return output;
}

std::optional<std::string> RunProbe(const std::string& arguments) {
    return RunCommand("ffprobe -hide_banner -v error " + Expand(arguments) +
                      " -of compact 2>/dev/null");
}

std::vector<ProbeSection> ParseCompact(const std::string& output) {
    std::vector<ProbeSection> sections;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        ProbeSection section;
        std::istringstream fields(line);
        std::string field;
        bool first = true;
        while (std::getline(fields, field, '|')) {
            const size_t equals = field.find('=');
            if (first)
                section["section"] = field;
            else if (equals != std::string::npos)
                section.emplace(field.substr(0, equals), field.substr(equals + 1));
            first = false;
        }
        sections.push_back(std::move(section));
    }
    return sections;
}

}  // namespace

std::optional<std::vector<ProbeSection>> FfprobeSections(const std::string& arguments) {
    // The "ffprobe " prefix goes into the key only, not the command, and keeps these records apart
    // from those of FfmpegFrameMd5, which hashes the bare arguments.
    std::optional<std::string> output = Answer("ffprobe " + arguments, RunProbe, arguments);
    if (!output) return std::nullopt;
    return ParseCompact(*output);
}

std::optional<std::vector<std::string>> FfmpegFrameMd5(const std::string& arguments) {
    const std::string name = RecordName(arguments);
    if (const char* replay = std::getenv("FRAMEBRIDGE_ORACLE_DIR")) {
        std::ifstream in(std::string(replay) + "/" + name);
        if (!in) return std::nullopt;
        // The "# command" line needs no special handling here, since ParseFrameMd5 passes over
        // lines that start with '#'.
        return ParseFrameMd5(in);
    }
    std::optional<std::string> output = RunCli(arguments);
    if (!output) return std::nullopt;
    if (const char* record = std::getenv("FRAMEBRIDGE_ORACLE_RECORD")) {
        std::ofstream(std::string(record) + "/" + name) << "# " << arguments << "\n" << *output;
    }
    std::istringstream in(*output);
    return ParseFrameMd5(in);
}

std::string Md5Of(const std::string& line) { return line.substr(line.find_last_of(", ") + 1); }
