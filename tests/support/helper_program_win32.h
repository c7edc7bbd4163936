// For the Windows tests only: the test binary doubles as the helper program its process tests
// start (see core/src/platform/test_main_win32_test.cpp for the modes), and wine, which runs the
// tests on the build machine, is told apart from Windows where the two are known to differ.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/handle_win32.h"
#include "platform/system_path.h"

namespace wrenfold::platform {

inline std::filesystem::path helper_program() {
    std::wstring path(MAX_PATH * 4, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

// The command line that starts the helper in `mode`.
inline std::vector<std::string> helper_command(const std::string& mode) {
    return {path_text(helper_program()), "--wrenfold-helper=" + mode};
}

inline bool under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Whether the process is still running (an id that names no process any more is not).
inline bool process_running(int pid) {
    const Handle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    return process.valid() && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

} // namespace wrenfold::platform
