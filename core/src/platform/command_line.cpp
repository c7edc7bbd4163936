#include "platform/command_line.h"

namespace wrenfold::platform {
namespace {

// cmd.exe expands %name% on its command line, where "%%" is no escape; "%cd:~,%" is always
// empty, so a "%" followed by it is kept as it is.
constexpr std::wstring_view kKeptPercent = L"%%cd:~,%";

// One argument as the C runtime of the child splits its command line: quoted when it holds a
// space, tab or quote (or is empty), backslashes doubled before a quote.
void append_argument(std::wstring& line, std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// One argument of a batch file, read first by cmd.exe and then by the C runtime of the program
// the batch file starts with %*: always quoted, so that cmd's special characters stay inside
// quotes; a quote doubled, which keeps cmd's quoting in step and reads as one quote to the
// runtime; a "%" kept from cmd's expansion.
void append_batch_argument(std::wstring& line, std::wstring_view argument) {
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            line += c;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes, L'\\');
            line += L"\"\"";
        } else if (c == L'%') {
            line += kKeptPercent;
        } else {
            line += c;
        }
        backslashes = 0;
    }
    line.append(backslashes, L'\\');
    line += L'"';
}

} // namespace

std::wstring program_command_line(std::wstring_view program,
                                  std::span<const std::wstring> arguments) {
    std::wstring line;
    append_argument(line, program);
    for (const std::wstring& argument : arguments) {
        line += L' ';
        append_argument(line, argument);
    }
    return line;
}

std::wstring batch_command_line(std::wstring_view batch_file,
                                std::span<const std::wstring> arguments) {
    // The whole command goes inside one pair of quotes that /s takes off again.
    std::wstring line = L"cmd.exe /e:ON /v:OFF /d /s /c \"\"";
    for (const wchar_t c : batch_file) {
        if (c == L'%') {
            line += kKeptPercent;
        } else {
            line += c;
        }
    }
    line += L'"';
    for (const std::wstring& argument : arguments) {
        line += L' ';
        append_batch_argument(line, argument);
    }
    line += L'"';
    return line;
}

} // namespace wrenfold::platform
