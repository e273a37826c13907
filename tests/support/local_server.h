// Test helper: a TCP server on 127.0.0.1 that plays a network source for
// one connection, on its own thread, until the test is done with it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "loopback.h"

class LocalServer {
public:
    // `serve` runs for each connection in turn and should return once `stop`
    // is set.
    explicit LocalServer(std::function<void(Loopback::Socket, const std::atomic<bool>&)> serve)
        : serve_(std::move(serve)) {
        listener_ = Loopback::Listen(&port_);
        EXPECT_NE(listener_, Loopback::kNoSocket) << "no listener on 127.0.0.1";
        if (listener_ == Loopback::kNoSocket) return;
        thread_ = std::thread([this] {
            // One connection after another, until the test is done.
            for (;;) {
                const Loopback::Socket connection = Loopback::AcceptUnless(listener_, stop_);
                if (connection == Loopback::kNoSocket) return;
                serve_(connection, stop_);
                Loopback::Close(connection);
            }
        });
    }
    ~LocalServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ != Loopback::kNoSocket) Loopback::Close(listener_);
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/stream"; }
    int Port() const { return port_; }

    // Reads the request up to its blank line and returns it.
    static std::string ReadRequest(Loopback::Socket connection) {
        char request[4096];
        long got = 0;
        std::string seen;
        while (seen.find("\r\n\r\n") == std::string::npos &&
               (got = Loopback::Receive(connection, request, sizeof request)) > 0)
            seen.append(request, static_cast<size_t>(got));
        return seen;
    }

    static void WaitForStop(const std::atomic<bool>& stop) {
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    std::function<void(Loopback::Socket, const std::atomic<bool>&)> serve_;
    Loopback::Socket listener_ = Loopback::kNoSocket;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
