#include "platform/detached_thread.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/process.h"

namespace wrenfold {

namespace {
using DetachedJob = std::move_only_function<void()>;
} // namespace

std::optional<DetachedJob> start_detached_thread(std::string_view name, DetachedJob job) {
    // The job waits in a slot shared with the thread, so that a thread that fails to start
    // leaves it to be taken back.
    struct Slot {
        std::mutex mutex;
        std::optional<DetachedJob> job;
    };
    auto slot = std::make_shared<Slot>();
    slot->job.emplace(std::move(job));
    std::string thread_name(name);
    try {
        std::thread thread([slot, thread_name] {
            platform::set_current_thread_name(thread_name);
            std::optional<DetachedJob> taken;
            {
                std::lock_guard lock(slot->mutex);
                taken.swap(slot->job);
            }
            if (!taken || !*taken) {
                return;
            }
            // No exception may leave a thread: report it as the workers do and end quietly.
            try {
                (*taken)();
            } catch (...) {
                static constexpr char kLine[] = "wrenfold: fallback task panicked\n";
                std::fwrite(kLine, 1, sizeof kLine - 1, stderr);
                std::fflush(stderr);
            }
        });
        thread.detach();
        return std::nullopt;
    } catch (const std::system_error&) {
        std::lock_guard lock(slot->mutex);
        std::optional<DetachedJob> back;
        back.swap(slot->job);
        return back;
    }
}

} // namespace wrenfold
