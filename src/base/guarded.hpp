#pragma once
// A value behind a mutex that hands out scoped access. When an exception escapes while the
// access is held, the value may be half-changed: the guard is marked poisoned and every later
// lock() answers Poisoned, so callers report the lock as poisoned instead of using bad state.
#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace qv {

struct Poisoned {};

template <class T>
class Guarded {
public:
    class Access {
    public:
        Access(Access&& o) noexcept
            : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;
        Access& operator=(Access&&) = delete;
        ~Access() {
            if (owner_ && std::uncaught_exceptions() > exceptions_)
                owner_->poisoned_.store(true, std::memory_order_release);
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class Guarded;
        explicit Access(Guarded& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    std::expected<Access, Poisoned> lock() {
        Access access(*this);
        if (poisoned_.load(std::memory_order_acquire)) return std::unexpected(Poisoned{});
        return access;
    }
    bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
    // For tests and for the rare recovery path that rebuilds the value.
    void mark_poisoned() { poisoned_.store(true, std::memory_order_release); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace qv
