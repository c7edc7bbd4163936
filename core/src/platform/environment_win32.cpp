#include "platform/environment.h"

#include "platform/handle_win32.h"

namespace wrenfold::platform {

std::optional<std::string> read_env_bytes(const std::string& name) {
    // The environment is kept in UTF-16: read it so, and hand it on in UTF-8 (an unpaired
    // surrogate becomes U+FFFD).
    const std::wstring wide_name = widen(name);
    std::wstring value(256, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                     static_cast<DWORD>(value.size()));
        if (size == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        if (size < value.size()) {
            value.resize(size);
            return narrow(value);
        }
        value.assign(size, L'\0');
    }
    return std::nullopt;
}

} // namespace wrenfold::platform
