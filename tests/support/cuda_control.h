// Test helper: the CUDA driver stand-in's control functions, reached through
// the very libcuda.so.1 FFmpeg loads (the library never links it).
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "cuda_standin.h"

// Resolves the control functions once, at the first Get(), and keeps them for the rest of the
// process. Check Loaded() before any other call: the remaining methods go straight through the
// function pointers, and some or all of these are null when it returns false.
class CudaStandIn {
public:
    static CudaStandIn& Get() {
        static CudaStandIn instance;
        return instance;
    }
    bool Loaded() const { return handle_ != nullptr; }

    // ASSERT_EQ returns only from this void function, so a refused plan fails the test but the
    // caller's next lines still run.
    void SetFailures(const char* plan) { ASSERT_EQ(setFailures_(plan), 0) << plan; }
    void SetDeviceCount(int count) { setDeviceCount_(count); }
    long long Calls(const char* function) { return callCount_(function); }
    long long Live(struct cuda_standin_ledger* out = nullptr) {
        struct cuda_standin_ledger ledger{};
        const long long live = ledger_(&ledger, sizeof ledger);
        if (out) *out = ledger;
        return live;
    }

private:
    CudaStandIn() {
        handle_ = dlopen("libcuda.so.1", RTLD_NOW);
        if (!handle_) return;
        setFailures_ = reinterpret_cast<cuda_standin_set_failures_fn*>(dlsym(handle_, "cuda_standin_set_failures"));
        setDeviceCount_ = reinterpret_cast<cuda_standin_set_device_count_fn*>(dlsym(handle_, "cuda_standin_set_device_count"));
        callCount_ = reinterpret_cast<cuda_standin_call_count_fn*>(dlsym(handle_, "cuda_standin_call_count"));
        ledger_ = reinterpret_cast<cuda_standin_ledger_fn*>(dlsym(handle_, "cuda_standin_ledger"));
        // A libcuda.so.1 that opens but lacks any one of the four control functions, as a real
        // driver would, counts as not loaded. Clearing the handle is what makes Loaded() report
        // that.
        if (!setFailures_ || !setDeviceCount_ || !callCount_ || !ledger_) handle_ = nullptr;
    }
    void* handle_ = nullptr;
    cuda_standin_set_failures_fn* setFailures_ = nullptr;
    cuda_standin_set_device_count_fn* setDeviceCount_ = nullptr;
    cuda_standin_call_count_fn* callCount_ = nullptr;
    cuda_standin_ledger_fn* ledger_ = nullptr;
};

// Every CUDA test starts from a clean plan, one device, and ends with
// nothing left alive in the driver.
class CudaTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CudaStandIn::Get().Loaded()) GTEST_SKIP() << "the CUDA driver stand-in is not on the library path";
        CudaStandIn::Get().SetFailures("");
        CudaStandIn::Get().SetDeviceCount(1);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after SetUp has skipped. Without this return the calls
        // below would go through null pointers when nothing was loaded.
        if (!CudaStandIn::Get().Loaded() || IsSkipped()) return;
        CudaStandIn::Get().SetFailures("");
        struct cuda_standin_ledger ledger{};
        EXPECT_EQ(CudaStandIn::Get().Live(&ledger), 0)
            << "memory " << ledger.mem_allocs << " contexts " << ledger.contexts << " decoders "
            << ledger.decoders << " modules " << ledger.modules << " textures " << ledger.textures;
    }
    CudaStandIn& standIn() { return CudaStandIn::Get(); }
};
