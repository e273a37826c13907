// Test helper: a TCP server on 127.0.0.1 that plays a network source, one
// connection after another on its own thread, until the test is done with it.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "loopback.h"

class LocalServer {
public:
    // `serve` runs for each connection in turn and should return once `stop`
    // is set.
    explicit LocalServer(Loopback::Server::Serve serve) : server_(std::move(serve), kMaxConnections) {
        EXPECT_TRUE(server_.Listening()) << "no listener on 127.0.0.1";
    }

    std::string Url() const { return server_.Url("/stream"); }
    int Port() const { return server_.Port(); }

    // Reads the request up to its blank line and returns it.
    static std::string ReadRequest(Loopback::Socket connection) { return Loopback::ReceiveRequest(connection); }

    static void WaitForStop(const std::atomic<bool>& stop) {
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    // Far more than any test opens (reconnections and range requests
    // included), yet a bound.
    static constexpr int kMaxConnections = 1000;
    Loopback::Server server_;
};
