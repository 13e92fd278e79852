// SPDX-License-Identifier: Apache-2.0
#include "vekpool.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

TEST(CheckThreads, FromTheVariableElseTheCoresAtMostEight) {
    struct c {
        const char* value;
        unsigned cores, want;
    } cases[] = {
        {nullptr, 15, 8}, {nullptr, 3, 3}, {nullptr, 0, 1}, {"", 15, 8},     {"1", 15, 1},
        {"2", 1, 2},      {"64", 4, 64},   {"65", 4, 4},    {"0", 15, 8},    {"-3", 15, 8},
        {"+3", 15, 8},    {"3x", 15, 8},   {"x", 2, 2},     {"12", 15, 12},
    };
    for (const c& k : cases)
        EXPECT_EQ(vek::threads_from(k.value, k.cores), k.want) << (k.value ? k.value : "(unset)") << ", " << k.cores;
}

// Every item runs exactly once per job, over many jobs in a row (a worker
// that wakes late must not run an item of a finished job), whatever the
// number of threads.
TEST(CheckPool, EveryItemOnceInEveryJob) {
    for (unsigned threads : {1u, 2u, 8u}) {
        vek::check_pool pool(threads);
        EXPECT_EQ(pool.threads(), threads);
        for (std::size_t n : {0u, 1u, 7u, 300u}) {
            for (int job = 0; job < 50; ++job) {
                std::vector<std::atomic<int>> hits(n);
                pool.run(n, [&](std::size_t i) { hits[i].fetch_add(1); });
                for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(hits[i].load(), 1) << threads << " threads, item " << i;
            }
        }
    }
}

TEST(CheckPool, SpreadsOverThreadsAndOneThreadRunsInOrder) {
    vek::check_pool pool(4);
    std::atomic<int> inside{0}, most{0};
    pool.run(64, [&](std::size_t) {
        const int now = ++inside;
        int was = most.load();
        while (now > was && !most.compare_exchange_weak(was, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --inside;
    });
    EXPECT_GT(most.load(), 1);

    vek::check_pool one(1);
    std::vector<std::size_t> order;
    one.run(5, [&](std::size_t i) { order.push_back(i); });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

// A process that may start no more threads still gets a working pool:
// every item runs, on the threads there are.
TEST(CheckPool, FewerThreadsWhenTheSystemRefusesMore) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The superuser is not held to the limit: the child gives it up.
        if (getuid() == 0 && setuid(65534) != 0) _exit(3);
        rlimit none{0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(4);
        vek::check_pool pool(8);
        std::vector<int> hits(100, 0);
        std::atomic<int> total{0};
        pool.run(hits.size(), [&](std::size_t i) {
            hits[i] = 1;
            ++total;
        });
        _exit(total.load() == 100 && pool.threads() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the pool ended the process";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
