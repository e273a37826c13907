// Test helper: the few TCP calls a test needs to play a network source on
// 127.0.0.1, the same on Linux and on Windows (Winsock).
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace Loopback {

#if defined(_WIN32)
using Socket = SOCKET;
inline const Socket kNoSocket = INVALID_SOCKET;
#else
using Socket = int;
inline const Socket kNoSocket = -1;
#endif

// Winsock needs a start-up call before the first socket; once per process.
inline bool StartSockets() {
#if defined(_WIN32)
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
#else
    return true;
#endif
}

inline void Close(Socket socket) {
#if defined(_WIN32)
    closesocket(socket);
#else
    close(socket);
#endif
}

// A listener on 127.0.0.1 at a port the system picks; kNoSocket on failure.
inline Socket Listen(int* port) {
    if (!StartSockets()) return kNoSocket;
    Socket listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener == kNoSocket) return kNoSocket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Close(listener);
        return kNoSocket;
    }
    *port = ntohs(address.sin_port);
    return listener;
}

// The next connection on `listener`, or kNoSocket once `stop` is set. Polls
// rather than blocking in accept, so that the listener can be closed only
// after the serving thread has let go of it, on both systems alike.
inline Socket AcceptUnless(Socket listener, const std::atomic<bool>& stop) {
    while (!stop) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        timeval wait{0, 10 * 1000};
        const int ready = select(static_cast<int>(listener) + 1, &readable, nullptr, nullptr, &wait);
        if (ready < 0) return kNoSocket;
        if (ready > 0) return accept(listener, nullptr, nullptr);
    }
    return kNoSocket;
}

// Bytes received (0 at the peer's end, negative on error).
inline long Receive(Socket socket, char* buffer, size_t size) {
#if defined(_WIN32)
    return recv(socket, buffer, static_cast<int>(size), 0);
#else
    return static_cast<long>(recv(socket, buffer, size, 0));
#endif
}

// Sends every byte; false once the peer has gone (never a SIGPIPE).
inline bool SendAll(Socket socket, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
#if defined(_WIN32)
        const int chunk = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
        const long sent = send(socket, bytes, chunk, 0);
#else
        const long sent = static_cast<long>(send(socket, bytes, size, MSG_NOSIGNAL));
#endif
        if (sent <= 0) return false;
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// An HTTP request read from `socket` up to its blank line (less when the
// peer went away before a whole request header came).
inline std::string ReceiveRequest(Socket socket) {
    std::string seen;
    char buffer[4096];
    long got;
    while (seen.find("\r\n\r\n") == std::string::npos &&
           (got = Receive(socket, buffer, sizeof buffer)) > 0)
        seen.append(buffer, static_cast<size_t>(got));
    return seen;
}

// The path of the HTTP request read from `socket` ("/a.ts"); empty when the
// peer went away before a whole request header came.
inline std::string ReceiveRequestPath(Socket socket) {
    const std::string seen = ReceiveRequest(socket);
    const size_t start = seen.find(' ');
    const size_t end = start == std::string::npos ? start : seen.find(' ', start + 1);
    if (end == std::string::npos) return std::string();
    return seen.substr(start + 1, end - start - 1);
}

// A listener on 127.0.0.1 serving up to `maxConnections` connections one
// after another on its own thread; `serve` should return once `stop` is set.
class Server {
public:
    using Serve = std::function<void(Socket, const std::atomic<bool>& stop)>;
    explicit Server(Serve serve, int maxConnections = 1) : serve_(std::move(serve)) {
        listener_ = Listen(&port_);
        if (listener_ == kNoSocket) return;
        thread_ = std::thread([this, maxConnections] {
            for (int served = 0; served < maxConnections && !stop_; ++served) {
                const Socket connection = AcceptUnless(listener_, stop_);
                if (connection == kNoSocket) return;
                serve_(connection, stop_);
                Close(connection);
            }
        });
    }
    ~Server() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ != kNoSocket) Close(listener_);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    bool Listening() const { return listener_ != kNoSocket; }
    int Port() const { return port_; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    Serve serve_;
    Socket listener_ = kNoSocket;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace Loopback
