// A GoogleTest program that misbehaves on request, so the Wine run can prove
// that its runner turns a crash or a silent early exit into a failure before
// it trusts the runner with the real tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

const char* Mode() {
    const char* mode = std::getenv("FRAMEBRIDGE_SELFTEST");
    return mode ? mode : "";
}

TEST(RunnerSelfTest, Misbehaves) {
    if (std::strcmp(Mode(), "crash") == 0) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    if (std::strcmp(Mode(), "exit") == 0) std::exit(0);
    if (std::strcmp(Mode(), "fail") == 0) FAIL() << "asked to fail";
}

}  // namespace
