#pragma once
// A bounded pool of worker threads for asynchronous commands and blocking jobs. Threads start
// when a job finds no idle one, up to the bound, so a pool that is seldom busy costs little.
// An exception thrown by a job becomes an error value at the pool's edge.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace qv {

struct JobError {
    std::string message;
};

template <class T>
using JobResult = std::expected<T, JobError>;

class WorkerPool {
public:
    explicit WorkerPool(std::size_t max_threads);
    ~WorkerPool();  // finishes queued jobs, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Fire and forget; an escaping exception is swallowed (there is nobody to tell).
    void post(std::function<void()> job);

    template <class F>
    auto submit(F&& f) -> std::future<JobResult<std::invoke_result_t<F>>> {
        using R = std::invoke_result_t<F>;
        auto promise = std::make_shared<std::promise<JobResult<R>>>();
        auto future = promise->get_future();
        post([promise, fn = std::forward<F>(f)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    promise->set_value(JobResult<R>{});
                } else {
                    promise->set_value(JobResult<R>{fn()});
                }
            } catch (const std::exception& e) {
                promise->set_value(std::unexpected(JobError{e.what()}));
            } catch (...) {
                promise->set_value(std::unexpected(JobError{"the job failed"}));
            }
        });
        return future;
    }

    std::size_t max_threads() const { return max_threads_; }

private:
    void run();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::size_t idle_ = 0;
    std::size_t max_threads_;
    std::vector<std::thread> threads_;
};

}  // namespace qv
