// A server that accepts connections and never answers, for the whole-app tests and benchmarks.
#pragma once

#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qv::e2e {

// Accepts every connection and never sends a byte, so a request stays in flight until its
// own limit (60 s) unless the agent stops it.
class StalledServer {
public:
    StalledServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 256) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("the stalled server did not start");
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                std::lock_guard lock(mutex_);
                held_.push_back(c);
            }
        });
    }
    ~StalledServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        for (int c : held_) ::close(c);
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string link() const {
        return "kestravon://enroll?server=https%3A%2F%2F127.0.0.1%3A" + std::to_string(port_) +
               "&token=abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Z";
    }
    std::size_t accepted() {
        std::lock_guard lock(mutex_);
        return held_.size();
    }
    bool wait_accepted(std::size_t n, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (accepted() < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<int> held_;
};

}  // namespace qv::e2e
