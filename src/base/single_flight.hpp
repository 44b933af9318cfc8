#pragma once
// One piece of work of a kind at a time: while a claim is held (the work waits in a queue or
// waits for its answer), a second try_claim gets nothing, so the work is not queued twice.
// reset() lets the next claim through at once, for work that a change has made a new piece
// (the claim held then no longer blocks anything when it ends).
#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

namespace qv {

class SingleFlight {
public:
    class Claim {
    public:
        Claim(Claim&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), generation_(other.generation_) {}
        Claim& operator=(Claim&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::exchange(other.owner_, nullptr);
                generation_ = other.generation_;
            }
            return *this;
        }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim() { release(); }
        // False once a reset has let newer claims through.
        bool current() const { return owner_ && owner_->state_.load() == generation_ * 2 + 1; }

    private:
        friend class SingleFlight;
        Claim(SingleFlight& owner, std::uint64_t generation) : owner_(&owner), generation_(generation) {}
        void release() {
            if (!owner_) return;
            // A claim from before a reset leaves the newer one's state alone.
            std::uint64_t held = generation_ * 2 + 1;
            owner_->state_.compare_exchange_strong(held, (generation_ + 1) * 2);
            owner_ = nullptr;
        }
        SingleFlight* owner_;
        std::uint64_t generation_;
    };

    std::optional<Claim> try_claim() {
        std::uint64_t s = state_.load();
        while ((s & 1) == 0) {
            if (state_.compare_exchange_weak(s, s | 1)) return Claim(*this, s / 2);
        }
        return std::nullopt;
    }
    bool busy() const { return (state_.load() & 1) != 0; }
    void reset() {
        std::uint64_t s = state_.load();
        while (!state_.compare_exchange_weak(s, (s / 2 + 1) * 2)) {}
    }

private:
    // The generation times two, plus one while a claim of that generation is held.
    std::atomic<std::uint64_t> state_{0};
};

}  // namespace qv
