// A stand-in git.exe for the Windows end-to-end tests under wine. Wine starts a Linux program when
// asked to, but hands back no process to wait for, so this Windows program runs the machine's own
// git through /bin/sh and waits for a marker file that carries git's exit code. Drive paths among
// the arguments (also after "--option=") and the working folder become the Unix paths wine maps
// them to; standard input, output and error are passed on as they are, except that the folder
// "rev-parse --show-toplevel" prints is turned back into a drive path.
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
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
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
    std::string command = "/usr/bin/git";
    for (const auto& word : words) {
        show_top_level = show_top_level || word == L"--show-toplevel";
        command += ' ' + shell_quoted(unix_argument(convert, word));
    }
    std::wstring folder(32768, L'\0');
    folder.resize(::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring marker = std::wstring(temp) + L"wrenfold-git-" +
                                std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                std::to_wstring(::GetTickCount64()) + L".code";
    ::DeleteFileW(marker.c_str());
    const std::string unix_marker = unix_name(convert, marker);
    if (show_top_level) {
        command = "top=$(" + command + "); code=$?; [ $code -ne 0 ] || printf '%s\\n' \"Z:$top\"";
    } else {
        command += "; code=$?";
    }
    const std::string script = "cd " + shell_quoted(unix_name(convert, folder)) + " || exit 127; " +
                               command + "; echo $code > " + shell_quoted(unix_marker + ".part") +
                               " && mv " + shell_quoted(unix_marker + ".part") + " " +
                               shell_quoted(unix_marker);
    std::wstring line = L"sh -c " + windows_quoted(widen(script));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &started)) {
        return 127;
    }
    for (;;) {
        const HANDLE file = ::CreateFileW(marker.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            char text[16] = {};
            DWORD read = 0;
            ::ReadFile(file, text, sizeof text - 1, &read, nullptr);
            ::CloseHandle(file);
            ::DeleteFileW(marker.c_str());
            return std::atoi(text);
        }
        ::Sleep(5);
    }
}
