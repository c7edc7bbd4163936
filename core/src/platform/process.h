// Child processes on the host system: start one in a session and process group of its own with
// piped output, wait for it, signal its whole group, read its pipes. The CLI process runner builds
// its run loop on these; nothing else in the system starts processes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace wrenfold::platform {

struct SpawnRequest {
    // The program (a path, or a bare name searched on the child's PATH) and its arguments.
    std::vector<std::string> argv;
    std::optional<std::filesystem::path> working_folder;
    // Names left out of the inherited environment (a pair below may still set them); a name
    // ending in '*' leaves out every name that begins with what comes before it.
    std::vector<std::string> removed_environment;
    // Set in order over the inherited environment; a later pair replaces an earlier one.
    std::vector<std::pair<std::string, std::string>> environment;
    // Standard input a pipe whose write end `ChildProcess::take_stdin` hands out, for a child
    // that answers requests as they come; otherwise the null device.
    bool piped_input = false;
    // A file of this process's own (see `open_error_file`) as the child's standard error instead
    // of a pipe; `ChildProcess::take_stderr` then hands out nothing. The file stays ours.
    int error_file = -1;
};

enum class GroupSignal : std::uint8_t { Terminate, Kill };

// What `ChildProcess::reap_group` found of the child's process group.
enum class GroupState : std::uint8_t {
    Running, // a member may still run
    Ended,   // every member has ended and is reaped, the child too
    Unknown, // the child has ended (not reaped); whether others run cannot be seen here
};

// A started child. Its process id is also the id of its process group. Standard input is the null
// device unless the request asked for a pipe; the pipe ends belong to whoever takes them (see
// `take_*`).
// Where the system allows it, this process adopts the descendants whose parent ends, so that
// what a child leaves running in its group can be watched and reaped without a look at every
// process of the machine. On Windows the group is a job the child starts in, which everything
// it starts joins; the "descriptors" are handles, and a signal is the system's taskkill on the
// child's tree, the forced one also ending what is left in the job. Only this process holds the
// job, which ends what runs in it once it is closed: when the child is let go, or when this
// process ends in any way (a forced end included), unless the group was left (`leave_group`).
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    // Closes what is still held; a child not yet reaped is reaped in the background.
    ~ChildProcess();

    int pid() const noexcept { return pid_; }
    int take_stdout() noexcept { return std::exchange(stdout_fd_, -1); }
    int take_stderr() noexcept { return std::exchange(stderr_fd_, -1); }
    // The write end of standard input; -1 unless the request asked for a pipe.
    int take_stdin() noexcept { return std::exchange(stdin_fd_, -1); }

    // Waits up to `timeout` for the child to end without reaping it, so that its process group id
    // stays reserved. True once it has ended.
    std::expected<bool, std::error_code> wait_for_exit(std::chrono::milliseconds timeout);
    // Reaps the child if it has ended: its exit code, 128 + signal number when a signal ended it.
    std::expected<std::optional<std::int32_t>, std::error_code> try_reap();
    bool reaped() const noexcept { return pid_ < 0; }
    // The child's exit code once it is reaped (see `try_reap`).
    std::optional<std::int32_t> exit_code() const noexcept { return exit_code_; }

    // Reaps, without waiting, what of the child's group has ended: the child itself and the
    // members adopted from a parent that ended. While the group may still run, one of its
    // processes stays ours and unreaped, so the group id cannot pass to another process.
    std::expected<GroupState, std::error_code> reap_group();
    // Signals the child's group, but only while a process of it is still ours to reap: its
    // process group id cannot have passed to a stranger then. A group that is gone is no failure.
    void signal_group(GroupSignal signal) noexcept;
    // Lets go of the child's group without ending it: what runs of it runs on out of this
    // process's hands, as after a program started from a terminal. Nothing signals it or ends it
    // any more, neither this process's end (`end_child_groups`, or on Windows the closing of the
    // group's job) nor this object. The child itself is still reaped here.
    void leave_group() noexcept;

private:
    friend std::expected<ChildProcess, std::error_code> spawn_process(const SpawnRequest&);
    void release() noexcept;
    void note_exit(std::int32_t code) noexcept;

    int pid_ = -1;
    int group_ = -1; // -1 once nothing of the group is ours any more (Windows: the job's handle)
    std::optional<std::int32_t> exit_code_;
    // The last `reap_group` saw a member of the group that is ours and not reaped.
    bool group_held_ = false;
    int exit_fd_ = -1; // a descriptor that becomes readable at exit, where the system has one
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    int stdin_fd_ = -1;
};

std::expected<ChildProcess, std::error_code> spawn_process(const SpawnRequest& request);

// Signals every process of the group; a group that is gone already is no failure.
void signal_process_group(int process_group, GroupSignal signal) noexcept;
// Every child leads a group of its own, which neither this process's end nor a signal sent to it
// reaches. The exit path ends them: each group started here and still ours (its leader or an
// adopted member not yet reaped) is asked to end, given up to 500 ms, then forced. Safe in a
// signal handler.
void end_child_groups() noexcept;
// Has SIGTERM, SIGINT and SIGHUP end the child groups before they end this process as they would
// have (no such signals on Windows, where the jobs end with the process). Called before any other
// thread starts: the signals are blocked in every thread and taken by one of their own, which
// waits for a child being started to be noted, so that none is missed.
void end_child_groups_on_termination_signals();

// The processes of the group that are still running (zombies left out); none when the system
// offers no way to list them.
std::optional<std::vector<int>> live_group_members(int process_group);

// Pipe read ends handed out by `ChildProcess`.
// Waits up to `timeout` until the descriptor has data or its writers are gone.
bool wait_readable(int fd, std::chrono::milliseconds timeout) noexcept;
// Reads what is there (0 at end of stream); interrupted reads are retried.
std::expected<std::size_t, std::error_code> read_some(int fd, std::span<char> buffer) noexcept;
void close_descriptor(int fd) noexcept;
// Writes every byte to a pipe write end handed out by `ChildProcess`, interrupted writes retried.
// A reader that is gone is an error (a broken pipe), never a signal that ends this process.
std::error_code write_all(int fd, std::string_view bytes) noexcept;

// A new empty file that only this process holds, for a child's standard error: no folder names it
// (on Windows it goes once its last holder closes it), so that what the child and the processes
// it leaves running write there never meets a closed reader, even after this process has ended.
// It is made in the system's temporary folder, or, where that takes no file (a folder without
// write permission, one that does not exist), in `spare_folder` when one is given: a folder of the
// caller's own that only this user may enter, since the file may carry a name there for a moment.
std::expected<int, std::error_code>
open_error_file(const std::optional<std::filesystem::path>& spare_folder = std::nullopt);
// What the file holds from its start, at most `limit` bytes (all when none).
std::expected<std::string, std::error_code> read_error_file(int fd,
                                                            std::optional<std::size_t> limit);

// Names the calling thread with at most the 15 bytes the kernel keeps.
void set_current_thread_name(std::string_view name) noexcept;
std::string current_thread_name();

// A regular file (links followed) that this process may execute.
bool is_startable_file(const std::filesystem::path& path);

// The absolute path of a program as a child with this PATH value would start it, if any.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::optional<std::string_view> path_value);

} // namespace wrenfold::platform
