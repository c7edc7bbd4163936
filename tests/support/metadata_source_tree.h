// A throw-away source folder for the local metadata reader tests: files, folders, links and
// FIFOs placed by relative path, removed again when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace wrenfold::testing {

class MetadataSourceTree {
public:
    MetadataSourceTree() {
        std::random_device random;
        root_ = std::filesystem::temp_directory_path() /
                ("wrenfold-source-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(root_);
    }
    ~MetadataSourceTree() {
        std::error_code ignored;
        // Restore permissions a test took away so that removal works.
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (!it->is_symlink()) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
            }
        }
        std::filesystem::remove_all(root_, ignored);
    }
    MetadataSourceTree(const MetadataSourceTree&) = delete;
    MetadataSourceTree& operator=(const MetadataSourceTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path(std::string_view relative) const { return root_ / relative; }

    std::filesystem::path write(std::string_view relative, std::string_view bytes) const {
        const auto target = path(relative);
        std::filesystem::create_directories(target.parent_path());
        std::ofstream file(target, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(file.good()) << target;
        return target;
    }
    std::filesystem::path folder(std::string_view relative) const {
        const auto target = path(relative);
        std::filesystem::create_directories(target);
        return target;
    }
    // A symbolic link at `relative` pointing at `target` (absolute or relative to the link).
    std::filesystem::path link(std::string_view relative,
                               const std::filesystem::path& target) const {
        const auto at = path(relative);
        std::filesystem::create_directories(at.parent_path());
        std::filesystem::create_symlink(target, at);
        return at;
    }

private:
    std::filesystem::path root_;
};

} // namespace wrenfold::testing
