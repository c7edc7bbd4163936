// The per-process cache of successful read-only CLI answers, switched on only while a compare
// operation runs. The command gateway looks up and stores answers; the workflow controller
// switches it on or off with `reset` at every operation start, completion and cancellation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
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

// How much answer text (both output texts of every entry) the cache holds at most. A comparison
// of a large org asks many big queries; beyond this the oldest answers go, and are asked again.
inline constexpr std::size_t kCliCacheTextLimit = std::size_t{256} << 20;

class CliResultCache {
public:
    explicit CliResultCache(std::size_t text_limit = kCliCacheTextLimit)
        : text_limit_(text_limit) {}
    CliResultCache(const CliResultCache&) = delete;
    CliResultCache& operator=(const CliResultCache&) = delete;

    // A copy of the stored answer, or nothing when off, not cacheable or not stored.
    std::optional<CliOutput>
    lookup(std::string_view program, std::span<const std::string> arguments,
           const std::optional<std::filesystem::path>& working_folder) const;
    // Keeps the answer while on; replaces an earlier answer of an equal key. Then drops the
    // oldest answers until the texts fit the limit; an answer larger than the limit alone is not
    // kept at all.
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
    struct Entry {
        CliOutput output;
        std::uint64_t age = 0; // order of storing
        std::size_t text_size = 0;
    };
    using Table = std::unordered_map<CacheKey, Entry, SeededHash>;
    // One switched-on cache: the answers, and their keys oldest first (the keys live in the
    // table's nodes, which never move).
    struct Contents {
        explicit Contents(std::uint64_t seed) : table(0, SeededHash{seed}) {}
        Table table;
        std::map<std::uint64_t, const CacheKey*> by_age;
        std::size_t text_size = 0;
        std::uint64_t next_age = 0;
    };
    static void drop(Contents& contents, Table::iterator entry);

    const std::size_t text_limit_;
    mutable std::mutex mutex_;
    std::optional<Contents> contents_;
};

// A new shared cache, switched off.
std::shared_ptr<CliResultCache> new_cli_result_cache();

} // namespace wrenfold
