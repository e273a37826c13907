// Test helpers for live cameras: GStreamer's RTSP server on loopback
// (tests/live/rtsp_server.py), started on first use and ended with the test
// program, a TCP relay in front of it that the test can cut, and a FIFO fed
// from a file.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "local_server.h"

// A Python program of the tests, its standard input and output piped to this
// process; it prints the port it listens on first. Ended (SIGTERM) and
// waited for when this goes.
class PythonChild {
public:
    PythonChild(const char* script, const std::string& first = "", const std::string& second = "") {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            execl("/usr/bin/python3", "python3", script, first.empty() ? nullptr : first.c_str(),
                  second.empty() ? nullptr : second.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in_ = fdopen(toChild[1], "w");
        out_ = fdopen(fromChild[0], "r");
        if (out_ && std::fscanf(out_, "%d", &port_) != 1) port_ = 0;
    }
    ~PythonChild() {
        if (in_) std::fclose(in_);  // a program that serves until its input closes ends
        if (out_) std::fclose(out_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PythonChild(const PythonChild&) = delete;
    PythonChild& operator=(const PythonChild&) = delete;

    int Port() const { return port_; }
    FILE* In() const { return in_; }
    FILE* Out() const { return out_; }

private:
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
    int port_ = 0;
};

// The server runs while this lives; closing its standard input ends it.
class RtspCamera {
public:
    RtspCamera() : server_(FRAMEBRIDGE_RTSP_SERVER) {}
    RtspCamera(const RtspCamera&) = delete;
    RtspCamera& operator=(const RtspCamera&) = delete;

    bool Started() const { return Port() > 0; }
    int Port() const { return server_.Port(); }
    std::string Url(const char* mount) const {
        return "rtsp://127.0.0.1:" + std::to_string(Port()) + mount;
    }

    static RtspCamera& Shared() {
        static RtspCamera camera;
        return camera;
    }

private:
    PythonChild server_;
};

// A FIFO made anew at `path` and a thread that writes a file's bytes into it
// once, then closes it: a source that delivers its whole stream and ends.
class FifoFeed {
public:
    FifoFeed(std::string path, const char* file) : path_(std::move(path)) {
        std::remove(path_.c_str());
        made_ = mkfifo(path_.c_str(), 0600) == 0;
        if (!made_) return;
        writer_ = std::thread([path = path_, file] {
            FILE* out = std::fopen(path.c_str(), "wb");
            FILE* in = std::fopen(file, "rb");
            if (out && in) {
                char bytes[4096];
                size_t got;
                while ((got = std::fread(bytes, 1, sizeof bytes, in)) > 0)
                    std::fwrite(bytes, 1, got, out);
            }
            if (in) std::fclose(in);
            if (out) std::fclose(out);
        });
    }
    // A test that failed before a reader opened the FIFO leaves the writer
    // waiting in its open: it is let go rather than waited for.
    ~FifoFeed() {
        if (writer_.joinable()) writer_.detach();
        std::remove(path_.c_str());
    }
    FifoFeed(const FifoFeed&) = delete;
    FifoFeed& operator=(const FifoFeed&) = delete;

    bool Made() const { return made_; }
    const std::string& Path() const { return path_; }
    // Waits for the writer to have written everything (a reader must have
    // opened the FIFO, or this waits for one).
    void Join() {
        if (writer_.joinable()) writer_.join();
    }

private:
    std::string path_;
    bool made_ = false;
    std::thread writer_;
};

#define CAMERA_OR_FAIL() \
    ASSERT_TRUE(RtspCamera::Shared().Started()) \
        << "the RTSP server did not start: scripts/setup.sh installs GStreamer's RTSP " \
           "server and python3-gi"

// Passes each connection through to 127.0.0.1:upstreamPort; Cut() ends the
// connection in progress (both sides), as a network that drops would.
class CuttableRelay {
public:
    explicit CuttableRelay(int upstreamPort)
        : upstream_(upstreamPort),
          server_([this](Loopback::Socket client, const std::atomic<bool>& stop) {
              Relay(client, stop);
          }) {}

    std::string Url(const char* mount) const {
        return "rtsp://127.0.0.1:" + std::to_string(server_.Port()) + mount;
    }
    void Cut() { ++cuts_; }
    // From the second connection on, the path asked for is one the server
    // does not have (same length: "/tcp" becomes "/tcx").
    void LoseThePathAfterTheFirst() { losePath_ = true; }
    int Connections() const { return connections_.load(); }

private:
    void Relay(Loopback::Socket client, const std::atomic<bool>& stop) {
        const bool losePath = ++connections_ > 1 && losePath_;
        const int cutsAtStart = cuts_.load();
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(upstream_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (server < 0 ||
            connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (server >= 0) close(server);
            return;
        }
        char buffer[65536];
        while (!stop && cuts_.load() == cutsAtStart) {
            pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(both, 2, 50) <= 0) continue;
            bool closed = false;
            for (int side = 0; side < 2 && !closed; ++side) {
                if (!(both[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const long got = recv(both[side].fd, buffer, sizeof buffer, 0);
                if (losePath && side == 0 && got > 0) {
                    std::string bytes(buffer, static_cast<size_t>(got));
                    for (size_t at = bytes.find("/tcp"); at != std::string::npos;
                         at = bytes.find("/tcp", at))
                        bytes[at + 3] = 'x';
                    bytes.copy(buffer, bytes.size());
                }
                if (got <= 0 ||
                    !Loopback::SendAll(both[1 - side].fd, buffer, static_cast<size_t>(got)))
                    closed = true;
            }
            if (closed) break;
        }
        close(server);
    }

    int upstream_;
    std::atomic<int> cuts_{0};
    std::atomic<int> connections_{0};
    std::atomic<bool> losePath_{false};
    LocalServer server_;
};
