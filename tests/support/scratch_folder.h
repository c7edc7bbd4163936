// A fresh folder under the system's temporary folder, removed with everything in it when the
// test ends. For tests of code that works on real files.
#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace wrenfold::platform {

class ScratchFolder {
public:
    ScratchFolder() {
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto candidate = base / ("wrenfold-test-" + std::to_string(random()) + "-" +
                                           std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) {
                path_ = candidate;
                // Ours alone whatever the umask, as the folders the code under test trusts
                // must be.
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
                return;
            }
        }
        throw std::runtime_error("could not make a scratch folder");
    }
    ~ScratchFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return path_ / relative;
    }

private:
    std::filesystem::path path_;
};

} // namespace wrenfold::platform
