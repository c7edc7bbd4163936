// The entry of the Windows platform tests. The test binary doubles as the helper program the
// process tests start, in the mode "--wrenfold-helper=MODE" names:
// - "parent": starts a copy of itself that sleeps, prints that grandchild's id on a line and
//   sleeps too (a child with a grandchild);
// - "leave": the same, but lets the grandchild's group go and ends at once with exit code 5,
//   leaving the grandchild running;
// - "echo": copies its standard input to its standard output until the input ends;
// - "exit": ends at once without reading anything;
// - "arguments": writes the arguments it was given, one "[...]" line each, to the file named by
//   WRENFOLD_HELPER_OUTPUT;
// - "environment": writes "{name}={value}" for each variable its arguments name ("unset" for
//   one it did not get) to that file.
#include "platform/handle_win32.h"

#include <shellapi.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/process.h"
#include "support/helper_program_win32.h"
#include "support/time_limit.h"

namespace {

int run_helper(std::string_view mode, int argc, wchar_t** argv) {
    using namespace wrenfold::platform;
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::minutes(2));
        return 0;
    }
    if (mode == "parent" || mode == "leave") {
        SpawnRequest request;
        request.argv = helper_command("sleep");
        auto child = spawn_process(request);
        if (!child) {
            return 3;
        }
        const std::string line = std::to_string(child->pid()) + "\n";
        DWORD written = 0;
        ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
                    &written, nullptr);
        if (mode == "leave") {
            child->leave_group();
            return 5;
        }
        std::this_thread::sleep_for(std::chrono::minutes(2));
        return 0;
    }
    if (mode == "echo") {
        char buffer[4096];
        DWORD count = 0;
        while (
            ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr) &&
            count > 0) {
            DWORD written = 0;
            if (!::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), buffer, count, &written, nullptr)) {
                return 6;
            }
        }
        return 0;
    }
    if (mode == "exit") {
        return 0;
    }
    if (mode == "arguments") {
        const auto output = read_env_bytes("WRENFOLD_HELPER_OUTPUT");
        if (!output) {
            return 4;
        }
        std::ofstream out(std::filesystem::path(widen(*output)), std::ios::binary);
        for (int index = 2; index < argc; ++index) {
            out << "[" << narrow(argv[index]) << "]\n";
        }
        return 0;
    }
    if (mode == "environment") {
        // Each name given, then its value or "unset".
        const auto output = read_env_bytes("WRENFOLD_HELPER_OUTPUT");
        if (!output) {
            return 4;
        }
        std::ofstream out(std::filesystem::path(widen(*output)), std::ios::binary);
        for (int index = 2; index < argc; ++index) {
            const std::string name = narrow(argv[index]);
            out << name << "=" << read_env_bytes(name).value_or("unset") << "\n";
        }
        return 0;
    }
    return 2;
}

} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    constexpr std::wstring_view kHelper = L"--wrenfold-helper=";
    if (argv != nullptr && argc >= 2 && std::wstring_view(argv[1]).starts_with(kHelper)) {
        const std::string mode =
            wrenfold::platform::narrow(std::wstring_view(argv[1]).substr(kHelper.size()));
        return run_helper(mode, argc, argv);
    }
    if (argv == nullptr) {
        return 2;
    }
    // GoogleTest takes its own options (--gtest_filter, ...) out of the list as given.
    const bool death_test_child = wrenfold::platform::started_for_a_death_test(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    wrenfold::platform::watch_time_limit(death_test_child);
    return RUN_ALL_TESTS();
}
