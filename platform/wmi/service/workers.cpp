#include "wmi/service/workers.h"

#include <system_error>

namespace kxplat::wmi {
namespace {
thread_local int t_serviceDepth = 0;
}  // namespace

ServiceThreadScope::ServiceThreadScope() { ++t_serviceDepth; }
ServiceThreadScope::~ServiceThreadScope() { --t_serviceDepth; }

bool WorkerPool::OnServiceThread() { return t_serviceDepth > 0; }

void WorkerPool::Run(std::function<void()> job)
{
    if (OnServiceThread()) {
        job();
        return;
    }
    std::unique_lock lock(lock_);
    jobs_.push_back(std::move(job));
    if (jobs_.size() > idle_ && threads_.size() < kMaxWorkers) {
        try {
            threads_.emplace_back([this, g = generation_] { Work(g); });
        } catch (const std::system_error&) {
            if (threads_.empty()) {  // no thread at all: the caller does the work
                std::function<void()> mine = std::move(jobs_.back());
                jobs_.pop_back();
                lock.unlock();
                ServiceThreadScope scope;
                mine();
                return;
            }
        }
    }
    wake_.notify_one();
}

void WorkerPool::Work(unsigned generation)
{
    ServiceThreadScope scope;
    std::unique_lock lock(lock_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [&] { return generation != generation_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty())
            return;  // stopped, and nothing left to do
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // what the job holds goes before the lock is taken again
        lock.lock();
    }
}

void WorkerPool::Stop()
{
    if (OnServiceThread())
        return;  // a worker cannot wait for itself
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(lock_);
        ++generation_;  // the workers started from now on are not asked to stop
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (std::thread& t : threads)
        t.join();
}

}  // namespace kxplat::wmi
