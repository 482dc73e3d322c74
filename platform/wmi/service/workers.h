// The worker threads of the WMI service. Asynchronous requests run on them, and
// semi-synchronous ones that a client waits for with a finite time-out; a request made from a
// thread that already works for the service (a worker, a client's thread running its own
// synchronous request, or a thread inside a provider call) runs inline on that thread, so that
// a provider's nested query, made while it holds its own locks, never waits for a free worker.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kxplat::wmi {

class WorkerPool {
public:
    WorkerPool() = default;
    ~WorkerPool() { Stop(); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `job` on a worker (started when none is free, up to kMaxWorkers), or inline on a
    // service thread. May throw std::bad_alloc before the job is queued.
    void Run(std::function<void()> job);
    // Lets the queued jobs finish and joins the workers; the pool starts again on the next Run.
    void Stop();

    // Whether the calling thread works for the service.
    static bool OnServiceThread();

    static constexpr size_t kMaxWorkers = 8;

private:
    void Work(unsigned generation);

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    unsigned generation_ = 0;
};

// Marks the calling thread as working for the service while it lives (a call into a provider).
class ServiceThreadScope {
public:
    ServiceThreadScope();
    ~ServiceThreadScope();
    ServiceThreadScope(const ServiceThreadScope&) = delete;
    ServiceThreadScope& operator=(const ServiceThreadScope&) = delete;
};

}  // namespace kxplat::wmi
