#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

extern char** environ;

namespace wrenfold::platform {
namespace {

std::error_code last_system_error() {
    return {errno, std::system_category()};
}
std::error_code system_error_of(int code) {
    return {code, std::system_category()};
}

std::int32_t exit_code_of(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

std::int32_t exit_code_of(const siginfo_t& info) {
    switch (info.si_code) {
    case CLD_EXITED:
        return info.si_status;
    case CLD_KILLED:
    case CLD_DUMPED:
        return 128 + info.si_status;
    default:
        return -1;
    }
}

// Once a child of ours ends, the processes it started become children of this process instead of
// the system's first process. Then whatever a child leaves running in its group can be watched
// and reaped with the group's id alone (`waitid` on the group), not found by a look at every
// process of the machine. Not inherited by our children.
bool adopts_orphans() {
    static const bool adopts = [] {
#if defined(__linux__) && defined(PR_SET_CHILD_SUBREAPER)
        return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
#else
        return false;
#endif
    }();
    return adopts;
}

// The groups whose members a `ChildProcess` reaps. An adopted process outside them (one that
// left its group, or of a group its owner let go) is reaped by `reap_strays`. Every spawn holds
// `spawning` shared until its group is listed, so a sweep never takes a child that ended at once
// for a stray.
struct Adopted {
    std::shared_mutex spawning;
    std::mutex mutex;
    std::vector<int> groups;
};

Adopted& adopted() {
    static Adopted* const state = new Adopted; // never destroyed: used until the process ends
    return *state;
}

void watch_group(int group) {
    std::lock_guard lock(adopted().mutex);
    adopted().groups.push_back(group);
}

void unwatch_group(int group) noexcept {
    std::lock_guard lock(adopted().mutex);
    auto& groups = adopted().groups;
    if (auto found = std::find(groups.begin(), groups.end(), group); found != groups.end()) {
        groups.erase(found);
    }
}

bool is_watched(int group) {
    std::lock_guard lock(adopted().mutex);
    const auto& groups = adopted().groups;
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// The process groups of the children whose group is still ours, for the exit path: it may run in a
// signal handler, so the registry is a fixed table of lock-free slots (0 = free) rather than a
// container behind a mutex. A table that is full leaves a group out of the exit's sweep only.
constexpr std::size_t kLiveGroupSlots = 1024;
std::atomic<int> live_groups[kLiveGroupSlots];

void note_live_group(int group) noexcept {
    for (auto& slot : live_groups) {
        int free = 0;
        if (slot.compare_exchange_strong(free, group)) {
            return;
        }
    }
}

void drop_live_group(int group) noexcept {
    if (group <= 0) {
        return;
    }
    for (auto& slot : live_groups) {
        int expected = group;
        if (slot.compare_exchange_strong(expected, 0)) {
            return;
        }
    }
}

// Starts of children under way (from before the start until the group is noted), and whether this
// process is ending: a start counts itself in before it looks, the end is marked before the count
// is read, so either the start sees the end and starts nothing, or the end waits for its note.
std::atomic<int> starts_under_way{0};
std::atomic<bool> process_ending{false};

// The signals that end this process from outside.
sigset_t termination_signals() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&set, number);
    }
    return set;
}

// Reaps the ended adopted processes that no `ChildProcess` reaps, so none stays a zombie. The
// system shows one ended child at a time: the sweep stops at the first that belongs to a watched
// group (its owner reaps it soon) and a later sweep goes on.
void reap_strays() noexcept {
    std::unique_lock sweep(adopted().spawning, std::try_to_lock);
    if (!sweep) {
        return; // a spawn or another sweep is under way; the next sweep comes soon enough
    }
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
            return;
        }
        const pid_t group = ::getpgid(info.si_pid);
        if (group < 0 || is_watched(group)) {
            return;
        }
        siginfo_t ignored{};
        if (::waitid(P_PID, static_cast<id_t>(info.si_pid), &ignored, WEXITED | WNOHANG) != 0) {
            return;
        }
    }
}

int open_exit_descriptor(int pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        return fd;
    }
#else
    (void)pid;
#endif
    return -1;
}

// Whether the child has ended, without reaping it.
std::expected<bool, std::error_code> has_exited(int pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) {
            return std::unexpected(last_system_error());
        }
    }
    return info.si_pid == pid;
}

bool names_variable(std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

// Whether the entry's variable is one that `removed` (a name, or a prefix ending in '*') leaves
// out.
bool removed_by(std::string_view entry, std::string_view removed) {
    if (removed.ends_with('*')) {
        removed.remove_suffix(1);
        const std::size_t equals = entry.find('=', 1);
        return equals != std::string_view::npos && entry.substr(0, equals).starts_with(removed);
    }
    return names_variable(entry, removed);
}

std::vector<std::string> build_environment(const SpawnRequest& request) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const bool removed =
            std::any_of(request.removed_environment.begin(), request.removed_environment.end(),
                        [&](const std::string& name) { return removed_by(text, name); });
        if (!removed) {
            entries.emplace_back(text);
        }
    }
    for (const auto& [name, value] : request.environment) {
        auto same_name = [&name](const std::string& entry) { return names_variable(entry, name); };
        std::string assignment = name + "=" + value;
        auto found = std::find_if(entries.begin(), entries.end(), same_name);
        if (found != entries.end()) {
            *found = std::move(assignment);
        } else {
            entries.push_back(std::move(assignment));
        }
    }
    return entries;
}

std::optional<std::string_view> environment_value(const std::vector<std::string>& entries,
                                                  std::string_view name) {
    for (const auto& entry : entries) {
        if (names_variable(entry, name)) {
            return std::string_view(entry).substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

struct FileActions {
    posix_spawn_file_actions_t value;
    FileActions() { posix_spawn_file_actions_init(&value); }
    ~FileActions() { posix_spawn_file_actions_destroy(&value); }
};

struct SpawnAttributes {
    posix_spawnattr_t value;
    SpawnAttributes() { posix_spawnattr_init(&value); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
};

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    ~Pipe() {
        close_descriptor(read_end);
        close_descriptor(write_end);
    }
};

std::error_code make_pipe(Pipe& pipe) {
    int fds[2];
#if defined(__linux__)
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return last_system_error();
    }
#else
    if (::pipe(fds) != 0) {
        return last_system_error();
    }
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
    pipe.read_end = fds[0];
    pipe.write_end = fds[1];
    return {};
}

} // namespace

void ChildProcess::release() noexcept {
    close_descriptor(std::exchange(exit_fd_, -1));
    close_descriptor(std::exchange(stdout_fd_, -1));
    close_descriptor(std::exchange(stderr_fd_, -1));
    close_descriptor(std::exchange(stdin_fd_, -1));
    if (group_ > 0 && adopts_orphans()) {
        // What ended is reaped now; what still runs is reaped by a sweep after a later run.
        (void)reap_group();
        if (const int group = std::exchange(group_, -1); group > 0) {
            drop_live_group(group);
            unwatch_group(group);
            reap_strays();
        }
        pid_ = -1;
        group_held_ = false;
        return;
    }
    drop_live_group(std::exchange(group_, -1));
    int pid = std::exchange(pid_, -1);
    if (pid > 0) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            // Still running (a kill it did not obey yet): never leave a zombie behind.
            try {
                std::thread([pid] {
                    int ignored = 0;
                    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
                    }
                }).detach();
            } catch (...) {
            }
        }
    }
}

std::expected<bool, std::error_code>
ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    if (pid_ < 0) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (exit_fd_ >= 0) {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd entry{exit_fd_, POLLIN, 0};
            int ready =
                ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
            if (ready > 0) {
                return true;
            }
            if (ready == 0) {
                return has_exited(pid_);
            }
            if (errno != EINTR) {
                return std::unexpected(last_system_error());
            }
        }
    }
    // Without an exit descriptor: poll with a short, growing pause.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        auto exited = has_exited(pid_);
        if (!exited || *exited) {
            return exited;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

std::expected<std::optional<std::int32_t>, std::error_code> ChildProcess::try_reap() {
    if (pid_ < 0) {
        return std::unexpected(system_error_of(ECHILD));
    }
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            note_exit(exit_code_of(status));
            return exit_code_;
        }
        if (done == 0) {
            return std::nullopt;
        }
        if (errno != EINTR) {
            return std::unexpected(last_system_error());
        }
    }
}

void ChildProcess::note_exit(std::int32_t code) noexcept {
    pid_ = -1;
    exit_code_ = code;
    close_descriptor(std::exchange(exit_fd_, -1));
}

std::expected<GroupState, std::error_code> ChildProcess::reap_group() {
    if (group_ < 0) {
        return GroupState::Ended;
    }
    if (adopts_orphans()) {
        // Every member of the group is ours once its parent in the group has ended (the child
        // leads the group, so none has a parent outside it). One that runs keeps the group id
        // reserved until we reap it.
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_PGID, static_cast<id_t>(group_), &info, WEXITED | WNOHANG) != 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno != ECHILD) {
                    return std::unexpected(last_system_error());
                }
                // Nothing of the group is ours any more; its id may now go to any process.
                drop_live_group(group_);
                unwatch_group(std::exchange(group_, -1));
                group_held_ = false;
                if (pid_ > 0) {
                    pid_ = -1;
                    close_descriptor(std::exchange(exit_fd_, -1));
                }
                reap_strays();
                return GroupState::Ended;
            }
            if (info.si_pid == 0) {
                group_held_ = true;
                return GroupState::Running;
            }
            if (info.si_pid == pid_) {
                note_exit(exit_code_of(info));
            }
        }
    }
    // Without adoption the ended child keeps the group id reserved until the others are gone:
    // it is reaped only once the group has no other running member.
    if (pid_ < 0) {
        drop_live_group(std::exchange(group_, -1));
        return GroupState::Ended;
    }
    auto ended = has_exited(pid_);
    if (!ended) {
        return std::unexpected(ended.error());
    }
    if (!*ended) {
        return GroupState::Running;
    }
    auto members = live_group_members(group_);
    if (!members) {
        return GroupState::Unknown;
    }
    if (std::ranges::any_of(*members, [this](int member) { return member != group_; })) {
        return GroupState::Running;
    }
    auto reaped = try_reap();
    if (!reaped) {
        return std::unexpected(reaped.error());
    }
    drop_live_group(std::exchange(group_, -1));
    return GroupState::Ended;
}

void ChildProcess::leave_group() noexcept {
    const int group = std::exchange(group_, -1);
    group_held_ = false;
    if (group <= 0) {
        return;
    }
    drop_live_group(group);
    if (adopts_orphans()) {
        // Its members are still adopted by us when their parent ends: as strays now, reaped by
        // the sweeps once they end.
        unwatch_group(group);
        reap_strays();
    }
}

void ChildProcess::signal_group(GroupSignal signal) noexcept {
    if (group_ > 0 && (pid_ > 0 || group_held_)) {
        signal_process_group(group_, signal);
    }
}

std::expected<ChildProcess, std::error_code> spawn_process(const SpawnRequest& request) {
    if (request.argv.empty()) {
        return std::unexpected(system_error_of(EINVAL));
    }
    // The system takes C strings: an argument or folder holding a NUL would reach the child cut
    // short (git run in another folder than the one named), so it is not started at all.
    const auto holds_nul = [](const std::string& text) {
        return text.find('\0') != std::string::npos;
    };
    if (std::ranges::any_of(request.argv, holds_nul) ||
        (request.working_folder && holds_nul(request.working_folder->native()))) {
        return std::unexpected(system_error_of(EINVAL));
    }
    std::vector<std::string> environment = build_environment(request);

    std::filesystem::path program = request.argv.front();
    if (request.argv.front().find('/') == std::string::npos) {
        auto found = find_program(request.argv.front(), environment_value(environment, "PATH"));
        if (!found) {
            return std::unexpected(system_error_of(ENOENT));
        }
        program = *found;
    }

    Pipe out;
    Pipe err;
    if (auto failed = make_pipe(out)) {
        return std::unexpected(failed);
    }
    if (request.error_file < 0) {
        if (auto failed = make_pipe(err)) {
            return std::unexpected(failed);
        }
    }
    Pipe in;
    if (request.piped_input) {
        if (auto failed = make_pipe(in)) {
            return std::unexpected(failed);
        }
    }

    FileActions actions;
    if (request.piped_input) {
        posix_spawn_file_actions_adddup2(&actions.value, in.read_end, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions.value, out.write_end, 1);
    posix_spawn_file_actions_adddup2(
        &actions.value, request.error_file >= 0 ? request.error_file : err.write_end, 2);
    if (request.working_folder) {
#if defined(__GLIBC__) || defined(__APPLE__)
        posix_spawn_file_actions_addchdir_np(&actions.value, request.working_folder->c_str());
#endif
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Whatever a library opened without close-on-exec still stays out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);
#endif

    SpawnAttributes attributes;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(POSIX_SPAWN_SETSID)
    flags |= POSIX_SPAWN_SETSID;
#else
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes.value, 0);
#endif
#if defined(__APPLE__)
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    posix_spawnattr_setflags(&attributes.value, flags);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes.value, &empty);
    // Ignored signals survive exec: give the child the default handling of the ones we may ignore.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2,
                       SIGALRM, SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigdefault(&attributes.value, &defaults);

    std::vector<char*> argv;
    argv.reserve(request.argv.size() + 1);
    for (const auto& argument : request.argv) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    const bool adopting = adopts_orphans();
    std::shared_lock spawning(adopted().spawning, std::defer_lock);
    if (adopting) {
        spawning.lock();
    }
    starts_under_way.fetch_add(1);
    pid_t pid = -1;
    int failed = ECANCELED; // this process is ending: nothing more is started
    if (!process_ending.load()) {
        failed = ::posix_spawn(&pid, program.c_str(), &actions.value, &attributes.value,
                               argv.data(), envp.data());
        if (failed == 0) {
            note_live_group(pid);
        }
    }
    starts_under_way.fetch_sub(1);
    if (failed != 0) {
        return std::unexpected(system_error_of(failed));
    }
    ChildProcess child;
    child.pid_ = pid;
    child.group_ = pid;
    if (adopting) {
        watch_group(pid);
        spawning.unlock();
    }
    child.exit_fd_ = open_exit_descriptor(pid);
    child.stdout_fd_ = std::exchange(out.read_end, -1);
    child.stderr_fd_ = std::exchange(err.read_end, -1);
    child.stdin_fd_ = std::exchange(in.write_end, -1);
    return child;
}

void signal_process_group(int process_group, GroupSignal signal) noexcept {
    if (process_group <= 1) {
        return; // never the whole session or every process we may signal
    }
    ::kill(-process_group, signal == GroupSignal::Kill ? SIGKILL : SIGTERM);
}

// Runs on the exit path and in signal handlers: only calls that are safe in a handler, and no
// memory taken. A group counts as ended once no process of it is ours to reap (`waitpid` on the
// group answers ECHILD); only a group still ours is sent the forced kill, so the signal can never
// reach a stranger that took over the id.
void end_child_groups() noexcept {
    const int saved_errno = errno;
    int groups[kLiveGroupSlots];
    std::size_t count = 0;
    for (auto& slot : live_groups) {
        if (const int group = slot.load(); group > 1) {
            groups[count++] = group;
            ::kill(-group, SIGTERM);
        }
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long deadline = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + 500;
    for (;;) {
        std::size_t running = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (groups[i] == 0) {
                continue;
            }
            int status = 0;
            pid_t reaped = 0;
            while ((reaped = ::waitpid(-groups[i], &status, WNOHANG)) > 0) {
            }
            if (reaped < 0 && errno == ECHILD) {
                groups[i] = 0;
            } else {
                ++running;
            }
        }
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (running == 0 || now.tv_sec * 1000LL + now.tv_nsec / 1000000 >= deadline) {
            break;
        }
        const timespec pause{0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (groups[i] != 0) {
            ::kill(-groups[i], SIGKILL);
        }
    }
    errno = saved_errno;
}

// A handler would run on whichever thread the signal reaches, maybe while another thread has
// started a child and not yet noted its group, and other threads would go on starting children
// while it ends the groups. Blocked in every thread, the signals wait for one thread instead,
// which first stops further starts and waits for those under way to be noted.
void end_child_groups_on_termination_signals() {
    const sigset_t signals = termination_signals();
    // Ignored signals are dropped even while blocked; the default keeps them for the wait.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(number, &action, nullptr);
    }
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        set_current_thread_name("wrenfold-signals");
        int number = 0;
        while (::sigwait(&signals, &number) != 0) {
        }
        process_ending.store(true);
        while (starts_under_way.load() != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        end_child_groups();
        // Ends this process as the signal would have without us.
        sigset_t taken;
        sigemptyset(&taken);
        sigaddset(&taken, number);
        ::pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
        ::raise(number);
        ::_exit(128 + number);
    }).detach();
}

std::optional<std::vector<int>> live_group_members(int process_group) {
#if defined(__linux__)
    DIR* folder = ::opendir("/proc");
    if (folder == nullptr) {
        return std::nullopt;
    }
    std::vector<int> members;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name(entry->d_name);
        if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) {
            continue;
        }
        const std::string path = "/proc/" + std::string(name) + "/stat";
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue; // ended since the listing
        }
        char text[512];
        ssize_t count = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (count <= 0) {
            continue;
        }
        // "pid (comm) state ppid pgrp ...": the command name may hold anything, even ")".
        const std::string_view stat(text, static_cast<std::size_t>(count));
        const std::size_t close = stat.rfind(')');
        if (close == std::string_view::npos) {
            continue;
        }
        char state = 0;
        int parent = 0;
        int group = 0;
        const std::string fields(stat.substr(close + 1));
        if (std::sscanf(fields.c_str(), " %c %d %d", &state, &parent, &group) != 3) {
            continue;
        }
        int pid = 0;
        if (group == process_group && state != 'Z' && state != 'X' &&
            std::from_chars(name.data(), name.data() + name.size(), pid).ec == std::errc{}) {
            members.push_back(pid);
        }
    }
    ::closedir(folder);
    return members;
#else
    (void)process_group;
    return std::nullopt;
#endif
}

bool wait_readable(int fd, std::chrono::milliseconds timeout) noexcept {
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
        if (ready >= 0) {
            return ready > 0;
        }
        if (errno != EINTR) {
            return true; // let the read report the failure
        }
    }
}

std::expected<std::size_t, std::error_code> read_some(int fd, std::span<char> buffer) noexcept {
    for (;;) {
        ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count >= 0) {
            return static_cast<std::size_t>(count);
        }
        if (errno != EINTR) {
            return std::unexpected(last_system_error());
        }
    }
}

void close_descriptor(int fd) noexcept {
    if (fd >= 0) {
        ::close(fd);
    }
}

namespace {

std::error_code write_every_byte(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_system_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

} // namespace

std::error_code write_all(int fd, std::string_view bytes) noexcept {
    // A child that ended closes the pipe: the write then fails with EPIPE and raises SIGPIPE,
    // whose default action would end the server.
#if defined(F_SETNOSIGPIPE)
    ::fcntl(fd, F_SETNOSIGPIPE, 1);
    return write_every_byte(fd, bytes);
#else
    // The signal is blocked on this thread for the write, and one the write raised is taken off
    // the thread before the old mask comes back.
    sigset_t broken_pipe;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &broken_pipe, &previous);
    const std::error_code failure = write_every_byte(fd, bytes);
    if (failure == std::errc::broken_pipe && !was_pending) {
        const timespec no_wait{0, 0};
        while (::sigtimedwait(&broken_pipe, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return failure;
#endif
}

namespace {

std::expected<int, std::error_code> open_error_file_in(const std::filesystem::path& folder) {
#if defined(O_TMPFILE)
    const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        return unnamed;
    }
#endif
    std::string name = (folder / "wrenfold-errors-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return std::unexpected(last_system_error());
    }
    ::unlink(name.c_str());
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

} // namespace

std::expected<int, std::error_code>
open_error_file(const std::optional<std::filesystem::path>& spare_folder) {
    std::error_code ignored;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ignored);
    if (ignored || folder.empty()) {
        folder = "/tmp";
    }
    auto opened = open_error_file_in(folder);
    if (!opened && spare_folder) {
        return open_error_file_in(*spare_folder);
    }
    return opened;
}

std::expected<std::string, std::error_code> read_error_file(int fd,
                                                            std::optional<std::size_t> limit) {
    std::string text;
    char buffer[8192];
    for (off_t offset = 0;;) {
        std::size_t wanted = sizeof buffer;
        if (limit) {
            wanted = std::min(wanted, *limit - text.size());
        }
        if (wanted == 0) {
            return text;
        }
        const ssize_t count = ::pread(fd, buffer, wanted, offset);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_system_error());
        }
        if (count == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(count));
        offset += count;
    }
}

void set_current_thread_name(std::string_view name) noexcept {
    char text[16] = {};
    std::memcpy(text, name.data(), std::min<std::size_t>(name.size(), 15));
#if defined(__APPLE__)
    ::pthread_setname_np(text);
#else
    ::pthread_setname_np(::pthread_self(), text);
#endif
}

std::string current_thread_name() {
    char text[64] = {};
    ::pthread_getname_np(::pthread_self(), text, sizeof text);
    return text;
}

bool is_startable_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::optional<std::string_view> path_value) {
    if (name.find('/') != std::string_view::npos) {
        return std::filesystem::path(name);
    }
    std::string_view rest = path_value.value_or("/usr/local/bin:/usr/bin:/bin");
    while (true) {
        auto separator = rest.find(':');
        std::string_view entry = rest.substr(0, separator);
        // An empty entry would mean the current folder: never search it implicitly.
        if (!entry.empty()) {
            std::filesystem::path candidate = std::filesystem::path(entry) / name;
            if (is_startable_file(candidate)) {
                return std::filesystem::absolute(candidate);
            }
        }
        if (separator == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(separator + 1);
    }
}

} // namespace wrenfold::platform
