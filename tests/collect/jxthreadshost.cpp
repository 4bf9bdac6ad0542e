// SPDX-License-Identifier: MIT
// A process of many named threads, each waiting in a function of its own,
// for the unwinder to walk from outside. It says "ready" once every thread
// waits, then waits itself until its input closes.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
std::mutex s_lock;
std::condition_variable s_changed;
int s_waiting = 0;
bool s_done = false;
}

__attribute__((noinline)) void waitInWorker()
{
    std::unique_lock<std::mutex> lock(s_lock);
    ++s_waiting;
    s_changed.notify_all();
    s_changed.wait(lock, [] { return s_done; });
}

__attribute__((noinline)) void waitForInput()
{
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
}

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 40;
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back(waitInWorker);
        char name[16];
        std::snprintf(name, sizeof name, "worker-%02d", i % 100);
        pthread_setname_np(threads.back().native_handle(), name);
    }
    {
        std::unique_lock<std::mutex> lock(s_lock);
        s_changed.wait(lock, [count] { return s_waiting == count; });
    }
    std::puts("ready");
    std::fflush(stdout);
    waitForInput();
    {
        std::lock_guard<std::mutex> lock(s_lock);
        s_done = true;
    }
    s_changed.notify_all();
    for (std::thread &t : threads)
        t.join();
    return 0;
}
