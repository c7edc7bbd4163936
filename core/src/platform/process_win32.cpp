#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/handle_win32.h"
#include "platform/system_path.h"

#include <tlhelp32.h>

namespace wrenfold::platform {
namespace {

// A child of ours that fails to end after "/F" must not keep the run waiting for ever.
constexpr DWORD kTaskkillWaitMs = 10'000;

std::wstring lower(std::wstring_view text) {
    std::wstring out(text);
    for (auto& c : out) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return out;
}

bool same_name(std::wstring_view entry, std::wstring_view name) {
    return entry.size() > name.size() && entry[name.size()] == L'=' &&
           lower(entry.substr(0, name.size())) == lower(name);
}

// Whether the entry's variable is one that `removed` (a name, or a prefix ending in '*') leaves
// out.
bool removed_by(std::wstring_view entry, std::wstring_view removed) {
    if (removed.ends_with(L'*')) {
        removed.remove_suffix(1);
        // The entries that keep the drives' current folders begin with '=': no name of ours.
        const std::size_t equals = entry.find(L'=', 1);
        return equals != std::wstring_view::npos &&
               lower(entry.substr(0, equals)).starts_with(lower(removed));
    }
    return same_name(entry, removed);
}

// The inherited environment with the request's changes; names compare without case, as the
// system compares them.
std::vector<std::wstring> build_environment(const SpawnRequest& request) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            const std::wstring_view text(entry);
            const bool removed =
                std::ranges::any_of(request.removed_environment, [&](const std::string& name) {
                    return removed_by(text, widen(name));
                });
            if (!removed) {
                entries.emplace_back(text);
            }
        }
        ::FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : request.environment) {
        const std::wstring wide_name = widen(name);
        std::wstring assignment = wide_name + L"=" + widen(value);
        auto found = std::ranges::find_if(
            entries, [&](const std::wstring& entry) { return same_name(entry, wide_name); });
        if (found != entries.end()) {
            *found = std::move(assignment);
        } else {
            entries.push_back(std::move(assignment));
        }
    }
    return entries;
}

std::optional<std::string> environment_value(const std::vector<std::wstring>& entries,
                                             std::wstring_view name) {
    for (const auto& entry : entries) {
        if (same_name(entry, name)) {
            return narrow(std::wstring_view(entry).substr(name.size() + 1));
        }
    }
    return std::nullopt;
}

bool is_batch_file(const std::filesystem::path& program) {
    const std::wstring extension = lower(program.extension().native());
    return extension == L".cmd" || extension == L".bat";
}

std::filesystem::path system_folder_program(std::wstring_view name) {
    std::wstring folder(MAX_PATH, L'\0');
    const UINT size = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    folder.resize(size > 0 && size < folder.size() ? size : 0);
    return std::filesystem::path(folder) / name;
}

std::error_code spawn_error(DWORD code) {
    return error_code_of(code);
}

struct Pipe {
    Handle read_end;
    Handle write_end;
};

enum class ChildEnd : std::uint8_t { Read, Write };

// A pipe of which only the child's end can be handed down: ours stays out of every child, so
// that the child sees the end of its input once we close ours, and we see a broken pipe once the
// child has gone.
std::error_code make_pipe(Pipe& pipe, ChildEnd child_end) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) {
        return spawn_error(::GetLastError());
    }
    pipe.read_end = Handle(read_end);
    pipe.write_end = Handle(write_end);
    const HANDLE handed_down = child_end == ChildEnd::Read ? read_end : write_end;
    if (!::SetHandleInformation(handed_down, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return spawn_error(::GetLastError());
    }
    return {};
}

// The processes below `root` in the system's process list (parent ids followed down).
std::vector<DWORD> descendants_of(DWORD root, bool include_root) {
    std::vector<DWORD> found;
    const Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) {
        return found;
    }
    std::multimap<DWORD, DWORD> children;
    bool root_listed = false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == root) {
            root_listed = true;
        }
        if (entry.th32ProcessID != entry.th32ParentProcessID) {
            children.emplace(entry.th32ParentProcessID, entry.th32ProcessID);
        }
    }
    if (include_root && root_listed) {
        found.push_back(root);
    }
    std::vector<DWORD> queue{root};
    while (!queue.empty()) {
        const DWORD parent = queue.back();
        queue.pop_back();
        auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            if (std::ranges::find(found, it->second) == found.end() && it->second != root) {
                found.push_back(it->second);
                queue.push_back(it->second);
            }
        }
    }
    return found;
}

// Runs the system's taskkill on the tree without a console window, its output thrown away, and
// waits for it to finish; a failure to run it is ignored.
void run_taskkill(int pid, bool force) {
    SpawnRequest request;
    request.argv = {"taskkill", "/PID", std::to_string(pid), "/T"};
    if (force) {
        request.argv.push_back("/F");
    }
    auto child = spawn_process(request);
    if (!child) {
        return;
    }
    close_descriptor(child->take_stdout());
    close_descriptor(child->take_stderr());
    (void)child->wait_for_exit(std::chrono::milliseconds(kTaskkillWaitMs));
    (void)child->try_reap();
}

// Whether closing the job's last handle ends what still runs in it.
bool set_kill_on_close(HANDLE job, bool kill) noexcept {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = kill ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0;
    return ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits) != FALSE;
}

// A job of its own for a suspended child, which ends with its one handle: ours, never handed
// down, so that the child and all it started end with this process however it ends (a
// TerminateProcess runs no exit path of ours). Where the system refuses (before Windows 8, a
// process already in a job, as ours may be, cannot join another) there is none: the child's group
// is then what taskkill reaches from it.
Handle join_new_job(HANDLE process) {
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (job.valid() &&
        (!set_kill_on_close(job.get(), true) || !::AssignProcessToJobObject(job.get(), process))) {
        job.reset();
    }
    return job;
}

// The jobs still held, for the exit path.
struct LiveJobs {
    std::mutex mutex;
    std::vector<int> jobs;
};

LiveJobs& live_jobs() {
    static LiveJobs* const state = new LiveJobs; // never destroyed: used until the process ends
    return *state;
}

void note_live_job(int job) {
    if (job >= 0) {
        std::lock_guard lock(live_jobs().mutex);
        live_jobs().jobs.push_back(job);
    }
}

void forget_job(int job) noexcept {
    std::lock_guard lock(live_jobs().mutex);
    auto& jobs = live_jobs().jobs;
    if (auto found = std::find(jobs.begin(), jobs.end(), job); found != jobs.end()) {
        jobs.erase(found);
    }
}

// Forgets the job and closes its handle, which ends what still runs in it.
void let_job_go(int job) noexcept {
    if (job < 0) {
        return;
    }
    forget_job(job);
    close_descriptor(job);
}

} // namespace

// Closing the handles is all a child needs: nothing is left to reap, and what still runs of its
// job ends with the job's handle (see `leave_group` for what is to run on).
void ChildProcess::release() noexcept {
    close_descriptor(std::exchange(exit_fd_, -1));
    close_descriptor(std::exchange(stdout_fd_, -1));
    close_descriptor(std::exchange(stderr_fd_, -1));
    close_descriptor(std::exchange(stdin_fd_, -1));
    let_job_go(std::exchange(group_, -1));
    pid_ = -1;
    group_held_ = false;
}

std::expected<bool, std::error_code>
ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    if (pid_ < 0) {
        return true;
    }
    const auto wait = static_cast<DWORD>(std::clamp<std::int64_t>(timeout.count(), 0, 0x7fffffff));
    switch (::WaitForSingleObject(int_to_handle(exit_fd_), wait)) {
    case WAIT_OBJECT_0:
        return true;
    case WAIT_TIMEOUT:
        return false;
    default:
        return std::unexpected(error_code_of(::GetLastError()));
    }
}

std::expected<std::optional<std::int32_t>, std::error_code> ChildProcess::try_reap() {
    if (pid_ < 0) {
        return std::unexpected(std::error_code(ECHILD, std::generic_category()));
    }
    const HANDLE process = int_to_handle(exit_fd_);
    const DWORD state = ::WaitForSingleObject(process, 0);
    if (state == WAIT_TIMEOUT) {
        return std::nullopt;
    }
    if (state != WAIT_OBJECT_0) {
        return std::unexpected(error_code_of(::GetLastError()));
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) {
        return std::unexpected(error_code_of(::GetLastError()));
    }
    note_exit(static_cast<std::int32_t>(code));
    return exit_code_;
}

// The process handle is what keeps the child's id from passing to another process: once it is
// closed the id is no longer used for anything.
void ChildProcess::note_exit(std::int32_t code) noexcept {
    pid_ = -1;
    exit_code_ = code;
    close_descriptor(std::exchange(exit_fd_, -1));
}

// The group is the child's job: every process it starts, and what those start, belongs to it
// unless it could not be made (then the group is the child and what taskkill reaches from it,
// which is nothing once the child has ended).
std::expected<GroupState, std::error_code> ChildProcess::reap_group() {
    if (pid_ > 0) {
        auto reaped = try_reap();
        if (!reaped) {
            return std::unexpected(reaped.error());
        }
        if (!*reaped) {
            return GroupState::Running;
        }
    }
    if (group_ < 0) {
        return GroupState::Ended;
    }
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!::QueryInformationJobObject(int_to_handle(group_), JobObjectBasicAccountingInformation,
                                     &accounting, sizeof accounting, nullptr)) {
        return std::unexpected(error_code_of(::GetLastError()));
    }
    if (accounting.ActiveProcesses > 0) {
        group_held_ = true;
        return GroupState::Running;
    }
    let_job_go(std::exchange(group_, -1));
    group_held_ = false;
    return GroupState::Ended;
}

void ChildProcess::leave_group() noexcept {
    const int job = std::exchange(group_, -1);
    group_held_ = false;
    if (job < 0) {
        return;
    }
    forget_job(job);
    // Where the job cannot be told to spare its processes, its handle is kept until this process
    // ends rather than closed now, which would end them at once.
    if (set_kill_on_close(int_to_handle(job), false)) {
        close_descriptor(job);
    }
}

// taskkill reaches the tree by the child's id only while its handle is held (the id cannot name
// another process then), and "/T" finds no descendant whose parent has already ended. The forced
// step therefore also ends whatever is left in the job; a polite end has nothing to reach those.
void ChildProcess::signal_group(GroupSignal signal) noexcept {
    if (pid_ > 0) {
        signal_process_group(pid_, signal);
    }
    if (signal == GroupSignal::Kill && group_ >= 0) {
        ::TerminateJobObject(int_to_handle(group_), 1);
    }
}

std::expected<ChildProcess, std::error_code> spawn_process(const SpawnRequest& request) {
    if (request.argv.empty()) {
        return std::unexpected(std::error_code(EINVAL, std::generic_category()));
    }
    // An argument or folder holding a NUL would reach the child cut short.
    const auto holds_nul = [](const std::string& text) {
        return text.find('\0') != std::string::npos;
    };
    if (std::ranges::any_of(request.argv, holds_nul) ||
        (request.working_folder &&
         request.working_folder->native().find(L'\0') != std::wstring::npos)) {
        return std::unexpected(std::error_code(EINVAL, std::generic_category()));
    }
    std::vector<std::wstring> environment = build_environment(request);

    const std::string& first = request.argv.front();
    std::filesystem::path program = std::filesystem::path(widen(first));
    if (first.find_first_of("/\\:") == std::string::npos) {
        auto found = find_program(first, environment_value(environment, L"PATH"));
        if (!found) {
            return std::unexpected(std::error_code(ENOENT, std::generic_category()));
        }
        program = *found;
    }

    std::vector<std::wstring> arguments;
    for (std::size_t index = 1; index < request.argv.size(); ++index) {
        arguments.push_back(widen(request.argv[index]));
    }
    std::wstring application;
    std::wstring line;
    if (is_batch_file(program)) {
        // A batch file runs in cmd.exe, where a line break would end the command early and a
        // quote in its path would end the quotes around the whole command.
        if (std::ranges::any_of(request.argv,
                                [](const std::string& argument) {
                                    return argument.find_first_of("\r\n") != std::string::npos;
                                }) ||
            program.native().find(L'"') != std::wstring::npos) {
            return std::unexpected(std::error_code(EINVAL, std::generic_category()));
        }
        const auto shell = environment_value(environment, L"ComSpec");
        application = shell ? widen(*shell) : system_folder_program(L"cmd.exe").native();
        line = batch_command_line(program.native(), arguments);
    } else {
        application = program.native();
        line = program_command_line(program.native(), arguments);
    }

    Pipe out;
    Pipe err;
    if (auto failed = make_pipe(out, ChildEnd::Write)) {
        return std::unexpected(failed);
    }
    if (request.error_file < 0) {
        if (auto failed = make_pipe(err, ChildEnd::Write)) {
            return std::unexpected(failed);
        }
    } else if (!::SetHandleInformation(int_to_handle(request.error_file), HANDLE_FLAG_INHERIT,
                                       HANDLE_FLAG_INHERIT)) {
        return std::unexpected(spawn_error(::GetLastError()));
    }
    const HANDLE error_output =
        request.error_file >= 0 ? int_to_handle(request.error_file) : err.write_end.get();
    Pipe in;
    Handle null_input;
    if (request.piped_input) {
        if (auto failed = make_pipe(in, ChildEnd::Read)) {
            return std::unexpected(failed);
        }
    } else {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        null_input = Handle(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inherit, OPEN_EXISTING, 0, nullptr));
        if (!null_input.valid()) {
            return std::unexpected(spawn_error(::GetLastError()));
        }
    }
    const HANDLE input = request.piped_input ? in.read_end.get() : null_input.get();

    // Only the three standard handles reach the child, whatever else is inheritable.
    HANDLE inherited[] = {input, out.write_end.get(), error_output};
    SIZE_T list_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<std::byte> list_buffer(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buffer.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) {
        return std::unexpected(spawn_error(::GetLastError()));
    }
    struct ListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListGuard() { ::DeleteProcThreadAttributeList(list); }
    } guard{attributes};
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                     sizeof inherited, nullptr, nullptr)) {
        return std::unexpected(spawn_error(::GetLastError()));
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = out.write_end.get();
    startup.StartupInfo.hStdError = error_output;
    startup.lpAttributeList = attributes;

    std::wstring block;
    for (const auto& entry : environment) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';
    std::wstring folder;
    if (request.working_folder) {
        folder = request.working_folder->native();
    }

    // The child starts suspended and runs only once it is in its job, so that nothing it starts
    // can escape the group.
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                              EXTENDED_STARTUPINFO_PRESENT,
                          block.data(), folder.empty() ? nullptr : folder.c_str(),
                          &startup.StartupInfo, &started)) {
        return std::unexpected(spawn_error(::GetLastError()));
    }
    const Handle thread(started.hThread);
    ChildProcess child;
    child.pid_ = static_cast<int>(started.dwProcessId);
    child.exit_fd_ = handle_to_int(started.hProcess);
    child.group_ = handle_to_int(join_new_job(started.hProcess).release());
    note_live_job(child.group_);
    if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        const DWORD error = ::GetLastError();
        ::TerminateProcess(started.hProcess, 1);
        return std::unexpected(spawn_error(error));
    }
    child.stdout_fd_ = handle_to_int(out.read_end.release());
    child.stderr_fd_ = err.read_end.valid() ? handle_to_int(err.read_end.release()) : -1;
    if (request.error_file >= 0) {
        // Handed down once: the next child must not inherit it by another way.
        ::SetHandleInformation(int_to_handle(request.error_file), HANDLE_FLAG_INHERIT, 0);
    }
    child.stdin_fd_ = handle_to_int(in.write_end.release());
    return child;
}

// On Windows a "group" is named by its leader's id: the tree below it is ended with the system's
// taskkill, politely with "/T", forced with "/T /F".
void signal_process_group(int process_group, GroupSignal signal) noexcept {
    if (process_group <= 0) {
        return;
    }
    try {
        run_taskkill(process_group, signal == GroupSignal::Kill);
    } catch (...) {
    }
}

// A job's processes have no polite end that reaches them all once their parents are gone: the
// jobs still held are ended at once. A child that could not be given a job has none to end here.
void end_child_groups() noexcept {
    try {
        std::lock_guard lock(live_jobs().mutex);
        for (const int job : live_jobs().jobs) {
            ::TerminateJobObject(int_to_handle(job), 1);
        }
    } catch (...) {
    }
}

void end_child_groups_on_termination_signals() {}

namespace {

std::expected<int, std::error_code> open_error_file_in(const std::wstring& folder) {
    std::wstring name(MAX_PATH + 1, L'\0');
    if (::GetTempFileNameW(folder.c_str(), L"wfe", 0, name.data()) == 0) {
        return std::unexpected(error_code_of(::GetLastError()));
    }
    name.resize(std::wcslen(name.c_str()));
    // Deleted once its last holder closes it: a process the child left running keeps writing
    // into it after ours is closed, and nothing is left behind once that one has ended too.
    HANDLE file =
        ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(name.c_str());
        return std::unexpected(error_code_of(error));
    }
    return handle_to_int(file);
}

} // namespace

std::expected<int, std::error_code>
open_error_file(const std::optional<std::filesystem::path>& spare_folder) {
    std::wstring folder(MAX_PATH + 1, L'\0');
    const DWORD size = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    std::expected<int, std::error_code> opened =
        std::unexpected(size == 0 ? error_code_of(::GetLastError())
                                  : std::make_error_code(std::errc::filename_too_long));
    if (size != 0 && size <= folder.size()) {
        folder.resize(size);
        opened = open_error_file_in(folder);
    }
    if (!opened && spare_folder) {
        return open_error_file_in(spare_folder->wstring());
    }
    return opened;
}

std::expected<std::string, std::error_code> read_error_file(int fd,
                                                            std::optional<std::size_t> limit) {
    const HANDLE file = int_to_handle(fd);
    std::string text;
    char buffer[8192];
    for (std::uint64_t offset = 0;;) {
        std::size_t wanted = sizeof buffer;
        if (limit) {
            wanted = std::min(wanted, *limit - text.size());
        }
        if (wanted == 0) {
            return text;
        }
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD count = 0;
        if (!::ReadFile(file, buffer, static_cast<DWORD>(wanted), &count, &at)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF) {
                return text;
            }
            return std::unexpected(error_code_of(error));
        }
        if (count == 0) {
            return text;
        }
        text.append(buffer, count);
        offset += count;
    }
}

// The running processes of the tree below the leader, found in the system's process list.
std::optional<std::vector<int>> live_group_members(int process_group) {
    std::vector<int> members;
    for (const DWORD pid : descendants_of(static_cast<DWORD>(process_group), true)) {
        members.push_back(static_cast<int>(pid));
    }
    return members;
}

bool wait_readable(int fd, std::chrono::milliseconds timeout) noexcept {
    const HANDLE pipe = int_to_handle(fd);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            return true; // the writers are gone, or a failure the read reports
        }
        if (available > 0) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(5), deadline - now));
    }
}

std::expected<std::size_t, std::error_code> read_some(int fd, std::span<char> buffer) noexcept {
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    if (!::ReadFile(int_to_handle(fd), buffer.data(), wanted, &got, nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
            return 0;
        }
        return std::unexpected(error_code_of(error));
    }
    return static_cast<std::size_t>(got);
}

void close_descriptor(int fd) noexcept {
    if (fd >= 0) {
        ::CloseHandle(int_to_handle(fd));
    }
}

// A reader that has gone fails the write with a broken pipe (or "the pipe is being closed"), both
// given back as broken_pipe.
std::error_code write_all(int fd, std::string_view bytes) noexcept {
    const HANDLE pipe = int_to_handle(fd);
    while (!bytes.empty()) {
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(pipe, bytes.data(), wanted, &written, nullptr)) {
            return error_code_of(::GetLastError());
        }
        bytes.remove_prefix(written);
    }
    return {};
}

// Thread descriptions came with Windows 10; they are looked up, so that an older system only
// goes without names.
template <typename Function> Function kernel_function(const char* name) {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(kernel, name)));
}

void set_current_thread_name(std::string_view name) noexcept {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = kernel_function<SetDescription>("SetThreadDescription");
    if (set_description == nullptr) {
        return;
    }
    try {
        set_description(::GetCurrentThread(), widen(name).c_str());
    } catch (...) {
    }
}

std::string current_thread_name() {
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    static const auto get_description = kernel_function<GetDescription>("GetThreadDescription");
    wchar_t* name = nullptr;
    if (get_description == nullptr || FAILED(get_description(::GetCurrentThread(), &name)) ||
        name == nullptr) {
        return {};
    }
    std::string text = narrow(name);
    ::LocalFree(name);
    return text;
}

bool is_startable_file(const std::filesystem::path& path) {
    const auto wide = long_wide_path(path);
    if (!wide) {
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::optional<std::string_view> path_value) {
    const std::filesystem::path program(widen(name));
    if (name.find_first_of("/\\:") != std::string_view::npos) {
        return program;
    }
    // A name without an extension is tried with the extensions the system starts.
    std::vector<std::filesystem::path> names;
    if (program.has_extension()) {
        names.push_back(program);
    }
    for (const wchar_t* extension : {L".com", L".exe", L".bat", L".cmd"}) {
        names.push_back(std::filesystem::path(program.native() + extension));
    }
    const std::string default_path = path_text(system_folder_program(L"").parent_path());
    std::string_view rest = path_value ? *path_value : std::string_view(default_path);
    while (true) {
        const auto separator = rest.find(';');
        std::string_view entry = rest.substr(0, separator);
        // An entry may be quoted; an empty one never means the current folder.
        if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') {
            entry = entry.substr(1, entry.size() - 2);
        }
        if (!entry.empty()) {
            const std::filesystem::path folder(widen(entry));
            for (const auto& candidate_name : names) {
                const auto candidate = folder / candidate_name;
                if (is_startable_file(candidate)) {
                    return std::filesystem::absolute(candidate);
                }
            }
        }
        if (separator == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(separator + 1);
    }
}

} // namespace wrenfold::platform
