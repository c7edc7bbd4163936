// A stand-in git.exe for the Windows end-to-end tests under wine. Wine starts a Linux program when
// asked to, but hands back no process to wait for and cannot pass it the pipes of a Windows
// parent, so this Windows program runs the machine's own git through /bin/sh with its standard
// streams in files, waits for a marker file that carries git's exit code, and then passes the
// output on. Drive paths among the arguments (also after "--option=") and the working folder become
// the Unix paths wine maps them to; the folder "rev-parse --show-toplevel" prints is turned back
// into a drive path. The commands that answer a line for each line they read ("cat-file --batch",
// "cat-file --batch-check", "check-ignore --stdin") answer request by request: one git run per line
// read.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using UnixName = char*(__cdecl*)(const wchar_t*);

std::string narrow(const std::wstring& wide) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                          nullptr, nullptr);
    return text;
}

std::wstring widen(const std::string& text) {
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          size);
    return wide;
}

bool is_drive_path(const std::wstring& text, std::size_t at) {
    return text.size() >= at + 3 && text[at + 1] == L':' &&
           (text[at + 2] == L'\\' || text[at + 2] == L'/') &&
           ((text[at] >= L'A' && text[at] <= L'Z') || (text[at] >= L'a' && text[at] <= L'z'));
}

std::string unix_name(UnixName convert, const std::wstring& path) {
    char* name = convert(path.c_str());
    if (name == nullptr) {
        return narrow(path);
    }
    std::string text(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return text;
}

std::string unix_argument(UnixName convert, const std::wstring& argument) {
    if (is_drive_path(argument, 0)) {
        return unix_name(convert, argument);
    }
    const auto equals = argument.find(L'=');
    if (argument.starts_with(L"--") && equals != std::wstring::npos &&
        is_drive_path(argument, equals + 1)) {
        return narrow(argument.substr(0, equals + 1)) +
               unix_name(convert, argument.substr(equals + 1));
    }
    return narrow(argument);
}

// One word of a POSIX shell command line.
std::string shell_quoted(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// One argument of a Windows command line as wine splits it back.
std::wstring windows_quoted(const std::wstring& word) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

// The files one run of git reads and writes, beside each other in the temporary folder.
struct RunFiles {
    std::wstring base;
    std::wstring input() const { return base + L".in"; }
    std::wstring output() const { return base + L".out"; }
    std::wstring errors() const { return base + L".err"; }
    std::wstring code() const { return base + L".code"; }
};

std::string read_file(const std::wstring& path) {
    std::string bytes;
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    ::CloseHandle(file);
    return bytes;
}

void write_file(const std::wstring& path, const std::string& bytes) {
    const HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
}

void write_all(DWORD which, const std::string& bytes) {
    const HANDLE out = ::GetStdHandle(which);
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!::WriteFile(out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                         &written, nullptr) ||
            written == 0) {
            return;
        }
        done += written;
    }
}

// Runs the shell command with the run's files as its standard streams; git's exit code.
int run_shell(UnixName convert, const std::string& folder, const std::string& command,
              const RunFiles& files) {
    ::DeleteFileW(files.code().c_str());
    const std::string code = unix_name(convert, files.code());
    const std::string script = "cd " + shell_quoted(folder) + " || exit 127; " + command + " <" +
                               shell_quoted(unix_name(convert, files.input())) + " >" +
                               shell_quoted(unix_name(convert, files.output())) + " 2>" +
                               shell_quoted(unix_name(convert, files.errors())) + "; echo $? >" +
                               shell_quoted(code + ".part") + " && mv " +
                               shell_quoted(code + ".part") + " " + shell_quoted(code);
    std::wstring line = L"sh -c " + windows_quoted(widen(script));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &started)) {
        return 127;
    }
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    // Asking whether the file is there is a plain look at the disk, where opening it is a call to
    // the wine server; that server serves every Windows process of the test one call at a time,
    // so a busy poll would slow them all. The wait grows to 50 ms between looks.
    DWORD pause = 1;
    for (;;) {
        if (::GetFileAttributesW(files.code().c_str()) != INVALID_FILE_ATTRIBUTES) {
            const std::string text = read_file(files.code());
            if (!text.empty()) {
                ::DeleteFileW(files.code().c_str());
                return std::atoi(text.c_str());
            }
        }
        ::Sleep(pause);
        pause = pause < 50 ? pause * 2 : 50;
    }
}

// One line of standard input with its line feed; empty at the end of input.
std::string read_request_line() {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    std::string line;
    char c = 0;
    DWORD read = 0;
    while (::ReadFile(in, &c, 1, &read, nullptr) && read == 1) {
        line += c;
        if (c == '\n') {
            break;
        }
    }
    return line;
}

} // namespace

int main() {
    const auto convert = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr) {
        return 127;
    }
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::wstring> words(arguments + 1, arguments + count);
    ::LocalFree(arguments);

    bool show_top_level = false;
    bool batch = false;
    std::string command = "/usr/bin/git";
    for (const auto& word : words) {
        show_top_level = show_top_level || word == L"--show-toplevel";
        batch = batch || word == L"--batch" || word == L"--batch-check" || word == L"--stdin";
        command += ' ' + shell_quoted(unix_argument(convert, word));
    }
    std::wstring folder(32768, L'\0');
    folder.resize(::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    const std::string unix_folder = unix_name(convert, folder);
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, temp);
    const RunFiles files{std::wstring(temp) + L"wrenfold-git-" +
                         std::to_wstring(::GetCurrentProcessId()) + L"-" +
                         std::to_wstring(::GetTickCount64())};
    int code = 0;
    for (;;) {
        std::string request;
        if (batch) {
            request = read_request_line();
            if (request.empty()) {
                break;
            }
        }
        write_file(files.input(), request);
        code = run_shell(convert, unix_folder, command, files);
        std::string output = read_file(files.output());
        if (show_top_level && code == 0) {
            output.insert(0, "Z:");
        }
        write_all(STD_OUTPUT_HANDLE, output);
        write_all(STD_ERROR_HANDLE, read_file(files.errors()));
        if (!batch) {
            break;
        }
    }
    for (const auto& path : {files.input(), files.output(), files.errors()}) {
        ::DeleteFileW(path.c_str());
    }
    return code;
}
