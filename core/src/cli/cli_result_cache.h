// The per-process cache of successful read-only CLI answers, switched on only while a compare
// operation runs. The command gateway looks up and stores answers; the workflow controller
// switches it on or off with `reset` at every operation start, completion and cancellation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/cli_output.h"

namespace wrenfold {

struct CacheKey {
    std::string program;
    // Exactly as the caller of the gateway gave them (without an added "--json").
    std::vector<std::string> arguments;
    std::optional<std::filesystem::path> working_folder;

    bool operator==(const CacheKey&) const = default;
};

// True for argument lists beginning with "version", "org" "list", or "data" "query".
bool is_cacheable_command(std::span<const std::string> arguments);

class CliResultCache {
public:
    CliResultCache() = default;
    CliResultCache(const CliResultCache&) = delete;
    CliResultCache& operator=(const CliResultCache&) = delete;

    // A copy of the stored answer, or nothing when off, not cacheable or not stored.
    std::optional<CliOutput>
    lookup(std::string_view program, std::span<const std::string> arguments,
           const std::optional<std::filesystem::path>& working_folder) const;
    // Keeps the answer while on; replaces an earlier answer of an equal key.
    void store(std::string_view program, std::span<const std::string> arguments,
               const std::optional<std::filesystem::path>& working_folder, CliOutput output);
    // Drops every answer; `on` leaves an empty table with fresh hash keys, off leaves none.
    void reset(bool on);
    bool is_on() const;

private:
    struct SeededHash {
        std::uint64_t seed = 0;
        std::size_t operator()(const CacheKey& key) const noexcept;
    };
    using Table = std::unordered_map<CacheKey, CliOutput, SeededHash>;

    mutable std::mutex mutex_;
    std::optional<Table> table_;
};

// A new shared cache, switched off.
std::shared_ptr<CliResultCache> new_cli_result_cache();

} // namespace wrenfold
