// For the test mains of both system families: names the case that is running when a run reaches
// its time limit. The tests run with GTEST_BRIEF=1, which prints nothing for a case until it ends,
// so a case that never ends would otherwise be killed by ctest without a name.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "platform/environment.h"

namespace wrenfold::platform {

// Set a little below ctest's own limit (CMakeLists.txt), WRENFOLD_TEST_TIME_LIMIT (seconds) makes
// the run print the case it is in and fail at once when that time has passed since it started.
class TimeLimitListener : public ::testing::EmptyTestEventListener {
public:
    explicit TimeLimitListener(std::chrono::seconds limit)
        : limit_(limit), started_(std::chrono::steady_clock::now()), watcher_([this] { watch(); }) {
    }
    TimeLimitListener(const TimeLimitListener&) = delete;
    TimeLimitListener& operator=(const TimeLimitListener&) = delete;
    ~TimeLimitListener() override { stop(); }

    void OnTestStart(const ::testing::TestInfo& info) override {
        const std::lock_guard lock(mutex_);
        running_ = std::string(info.test_suite_name()) + "." + info.name();
        running_since_ = std::chrono::steady_clock::now();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        const std::lock_guard lock(mutex_);
        running_.clear();
        ++finished_;
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { stop(); }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        if (stopping_.wait_until(lock, started_ + limit_, [this] { return stop_requested_; })) {
            return;
        }
        const auto seconds = [](std::chrono::steady_clock::duration span) {
            return static_cast<long long>(
                std::chrono::duration_cast<std::chrono::seconds>(span).count());
        };
        const auto now = std::chrono::steady_clock::now();
        if (running_.empty()) {
            std::fprintf(stderr, "[TIME LIMIT] %lld s reached outside any case, after %d cases\n",
                         seconds(now - started_), finished_);
        } else {
            std::fprintf(stderr,
                         "[TIME LIMIT] %lld s reached while %s ran (for %lld s), after %d "
                         "cases\n[  FAILED  ] %s\n",
                         seconds(now - started_), running_.c_str(), seconds(now - running_since_),
                         finished_, running_.c_str());
        }
        std::fflush(stderr);
        // The case may never return: the run ends here rather than waiting for ctest's kill.
        std::_Exit(1);
    }

    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stop_requested_ = true;
        }
        stopping_.notify_all();
        if (watcher_.joinable()) {
            watcher_.join();
        }
    }

    std::chrono::seconds limit_;
    std::chrono::steady_clock::time_point started_;
    std::mutex mutex_;
    std::condition_variable stopping_;
    bool stop_requested_ = false;
    std::string running_;
    std::chrono::steady_clock::time_point running_since_;
    int finished_ = 0;
    std::thread watcher_; // last: it starts once everything it reads is made
};

// Whether GoogleTest started this process to run one death test ("threadsafe" style); call before
// InitGoogleTest, which takes its options out of the list.
template <typename Char> bool started_for_a_death_test(int argc, Char** argv) {
    constexpr std::string_view flag = "--gtest_internal_run_death_test";
    for (int index = 1; index < argc; ++index) {
        const std::basic_string_view<Char> word(argv[index]);
        if (word.size() >= flag.size() &&
            std::equal(flag.begin(), flag.end(), word.begin(), [](char wanted, Char given) {
                return static_cast<Char>(wanted) == given;
            })) {
            return true;
        }
    }
    return false;
}

// Adds the listener when WRENFOLD_TEST_TIME_LIMIT names a number of seconds; call after
// InitGoogleTest. Not in a process started for a death test: the process that started it watches
// already, and a thread of the listener's own would take the termination signals that such a test
// may expect the thread it blocked them in to take.
inline void watch_time_limit(bool death_test_child) {
    if (death_test_child) {
        return;
    }
    const auto text = read_env_bytes("WRENFOLD_TEST_TIME_LIMIT");
    if (!text) {
        return;
    }
    char* end = nullptr;
    const long long seconds = std::strtoll(text->c_str(), &end, 10);
    if (end == text->c_str() || *end != '\0' || seconds <= 0) {
        std::fprintf(stderr, "WRENFOLD_TEST_TIME_LIMIT is not a number of seconds: %s\n",
                     text->c_str());
        std::exit(2);
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(
        new TimeLimitListener(std::chrono::seconds(seconds)));
}

} // namespace wrenfold::platform
