// The command lines a child process is started with on Windows, where a child gets one line and
// splits it itself. Built by the Windows process code; pure text, so they are built and checked
// on every system.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace wrenfold::platform {

// A program's line as the C runtime of the child splits it: each argument quoted when it must
// be, backslashes doubled before a quote.
std::wstring program_command_line(std::wstring_view program,
                                  std::span<const std::wstring> arguments);

// A batch file's line for cmd.exe, which reads it (and expands "%" in it) before the batch file
// hands its arguments on with %*. The batch file's path is taken as it is but for its "%".
std::wstring batch_command_line(std::wstring_view batch_file,
                                std::span<const std::wstring> arguments);

} // namespace wrenfold::platform
