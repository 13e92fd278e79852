// SPDX-License-Identifier: Apache-2.0
// Worker threads for checks that are made page by page. The checks are
// computed on several threads; what a program reports, the order of its
// reports and reads that change a file, and its status stay those of one
// thread, because only the program's own thread reports, in page order,
// from what the workers found.
//
// VEK_THREADS sets the number of threads (1 for the program's own thread
// alone); without it, the cores available, at most 8. The one environment
// variable the suite reads: it changes no output.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vek {

// The most threads the checks use without VEK_THREADS.
inline constexpr unsigned default_max_threads = 8;
// The most VEK_THREADS may ask for.
inline constexpr unsigned max_threads = 64;

// The number of threads from the value of VEK_THREADS (nullptr when unset)
// and the cores available: a whole number from 1 to `max_threads`, else
// (unset, empty, 0, not a number) the cores, at most `default_max_threads`.
unsigned threads_from(const char* value, unsigned cores);

// The number of threads of this run: VEK_THREADS, else the cores available
// to the process (its CPU affinity), at most 8; one while a test has
// replaced the file services.
unsigned check_threads();

// A set of worker threads that run one job at a time over a range of
// items: `run(n, fn)` calls `fn(i)` once for every i in [0, n), spread over
// the workers and the calling thread, and returns when all calls have
// returned. With one thread no worker is started and `run` calls `fn` in
// order on the calling thread. When the system cannot start as many
// threads as asked, the pool has those it could start (`threads()` says how
// many, counting the calling thread). `fn` must not throw.
class check_pool {
public:
    explicit check_pool(unsigned threads);
    ~check_pool();
    check_pool(const check_pool&) = delete;
    check_pool& operator=(const check_pool&) = delete;

    unsigned threads() const { return threads_; }
    void run(std::size_t n, const std::function<void(std::size_t)>& fn);

private:
    void work();
    void take_items();

    unsigned threads_;
    std::vector<std::thread> workers_;
    std::mutex m_;
    std::condition_variable start_, done_;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t items_ = 0, next_ = 0;  // under m_
    unsigned busy_ = 0;                 // workers inside the current job
    unsigned long long generation_ = 0;
    bool stop_ = false;
};

}  // namespace vek
