// The child-process round trip (spawn, capture both streams, reap) of a trivial program through
// `ProcessRunner`, beside the same done with posix_spawn and poll alone: the difference is the
// runner's own overhead (environment, capture threads, exit wait, drain).
// The baseline needs the raw system calls, so this file alone includes system headers.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/process_runner.h"

extern char** environ;

namespace {

const char* const kProgram = "/bin/true";

void BM_ProcessRunnerRoundTrip(benchmark::State& state) {
    wrenfold::ProcessRunner runner;
    const std::vector<std::string> command{kProgram};
    for (auto _ : state) {
        auto result = runner.run(command, std::nullopt, std::chrono::seconds(60),
                                 wrenfold::NeverCancelled{});
        if (!result || result->exit_code != 0) {
            state.SkipWithError("run failed");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ProcessRunnerRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same work with nothing but the system: two pipes, /dev/null input, a new session, read both
// pipes to their end, reap.
void BM_PosixSpawnRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe failed");
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        char* argv[] = {const_cast<char*>(kProgram), nullptr};
        pid_t pid = -1;
        int failed = ::posix_spawn(&pid, kProgram, &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(out[1]);
        ::close(err[1]);
        if (failed != 0) {
            state.SkipWithError("spawn failed");
            break;
        }
        std::string captured[2];
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        int open = 2;
        char buffer[8192];
        while (open > 0) {
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd >= 0 && fds[i].revents != 0) {
                    ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
                    if (count > 0) {
                        captured[i].append(buffer, static_cast<std::size_t>(count));
                    } else {
                        ::close(fds[i].fd);
                        fds[i].fd = -1;
                        --open;
                    }
                }
            }
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(captured);
    }
}
BENCHMARK(BM_PosixSpawnRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
