// SPDX-License-Identifier: Apache-2.0
#include "vekpool.hpp"

#include <cstdlib>
#include <sched.h>
#include <system_error>

#include "vekrros2.hpp"

namespace vek {

unsigned threads_from(const char* value, unsigned cores) {
    if (value && *value) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(value, &end, 10);
        if (*end == '\0' && n >= 1 && n <= max_threads && value[0] != '-' && value[0] != '+') return unsigned(n);
    }
    if (cores == 0) cores = 1;
    return cores < default_max_threads ? cores : default_max_threads;
}

unsigned check_threads() {
    if (os_services_replaced()) return 1;
    unsigned cores = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = unsigned(CPU_COUNT(&set));
    if (cores == 0) cores = std::thread::hardware_concurrency();
    return threads_from(std::getenv("VEK_THREADS"), cores);
}

check_pool::check_pool(unsigned threads) : threads_(threads ? threads : 1) {
    // A worker the system cannot start leaves the pool with those it has:
    // the job runs on fewer threads, with the same result.
    for (unsigned i = 1; i < threads_; ++i) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;
        }
    }
    threads_ = unsigned(workers_.size()) + 1;
}

check_pool::~check_pool() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    start_.notify_all();
    for (std::thread& t : workers_) t.join();
}

// Takes items of the current job one at a time until none is left.
void check_pool::take_items() {
    for (;;) {
        std::size_t i;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (next_ >= items_) return;
            i = next_++;
        }
        (*job_)(i);
    }
}

void check_pool::work() {
    unsigned long long seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_);
            start_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            ++busy_;
        }
        take_items();
        {
            std::lock_guard<std::mutex> lock(m_);
            --busy_;
        }
        done_.notify_one();
    }
}

void check_pool::run(std::size_t n, const std::function<void(std::size_t)>& fn) {
    if (workers_.empty() || n <= 1) {
        for (std::size_t i = 0; i < n; ++i) fn(i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_);
        job_ = &fn;
        items_ = n;
        next_ = 0;
        ++generation_;
    }
    start_.notify_all();
    take_items();
    // Every item is taken; wait for the workers still inside a call. A
    // worker that wakes only now finds no item left and leaves at once.
    std::unique_lock<std::mutex> lock(m_);
    done_.wait(lock, [&] { return busy_ == 0 && next_ >= items_; });
    job_ = nullptr;
}

}  // namespace vek
