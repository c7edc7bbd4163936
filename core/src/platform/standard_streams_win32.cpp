#include "platform/standard_streams.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>

#include "platform/handle_win32.h"

namespace wrenfold::platform {
namespace {

// The frames are read and written through the system handles, which translate nothing; the C
// runtime's own streams (diagnostics written with stdio) are put in binary mode too, so that no
// LF anywhere becomes CR LF.
const bool g_binary_streams = [] {
    ::_setmode(0, _O_BINARY);
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
    return true;
}();

bool write_handle_all(DWORD which, std::string_view bytes, std::string* failure) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        if (failure != nullptr) {
            *failure = "standard stream is not open";
        }
        return false;
    }
    if (!write_all_handle(handle, bytes)) {
        if (failure != nullptr) {
            *failure = system_message(::GetLastError());
        }
        return false;
    }
    return true;
}

} // namespace

std::expected<std::size_t, std::string> read_standard_input(std::span<char> buffer) {
    (void)g_binary_streams;
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
        return 0;
    }
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    if (!::ReadFile(input, buffer.data(), wanted, &got, nullptr)) {
        const DWORD error = ::GetLastError();
        // The writer closed its end of the pipe: the end of input.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
            return 0;
        }
        return std::unexpected(system_message(error));
    }
    return static_cast<std::size_t>(got);
}

std::expected<void, std::string> write_standard_output(std::span<const std::string_view> pieces) {
    std::string failure;
    for (const std::string_view piece : pieces) {
        if (!piece.empty() && !write_handle_all(STD_OUTPUT_HANDLE, piece, &failure)) {
            return std::unexpected(failure);
        }
    }
    return {};
}

void write_standard_error(std::string_view text) {
    (void)write_handle_all(STD_ERROR_HANDLE, text, nullptr);
}

// A write to a pipe whose reader has gone already fails with an error on Windows.
void ignore_broken_pipe_signal() {}

} // namespace wrenfold::platform
