/*
 * Keeps copies of successful answers of a few read-only commands, keyed by program, exact
 * arguments and working folder, inside a Contents that exists only while the cache is switched on.
 * Every public call takes the one mutex: lookup copies an answer out, and store replaces an equal
 * key and then evicts in storing order through the by_age index. That index can point at keys
 * because unordered_map nodes do not move. Each reset(true) draws a new hash seed, so bucket
 * positions differ from one switched-on period to the next.
 */
#include "cli/cli_result_cache.h"

#include <functional>
#include <random>

namespace wrenfold {
namespace {

// Two draws of the device fill both halves of the 64-bit seed; each fresh Contents gets its own
// seed from reset(true).
std::uint64_t fresh_seed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// Folds one word into the running state; SeededHash calls it once per key part in a fixed order,
// so equal keys give equal hashes.
void mix(std::uint64_t& state, std::size_t value) {
    // splitmix64 step: cheap and spreads the per-table seed over every word.
    state ^= value + 0x9e3779b97f4a7c15ULL + (state << 6) + (state >> 2);
    state = (state ^ (state >> 30)) * 0xbf58476d1ce4e5b9ULL;
    state = (state ^ (state >> 27)) * 0x94d049bb133111ebULL;
    state ^= state >> 31;
}

CacheKey make_key(std::string_view program, std::span<const std::string> arguments,
                  const std::optional<std::filesystem::path>& working_folder) {
    return CacheKey{std::string(program),
                    std::vector<std::string>(arguments.begin(), arguments.end()), working_folder};
}

} // namespace

// Only the leading words count, and they are compared exactly and case-sensitively:
// {"org","list","metadata"} is cacheable, {"list","org"} and {"Version"} are not.
bool is_cacheable_command(std::span<const std::string> arguments) {
    if (arguments.empty()) {
        return false;
    }
    if (arguments[0] == "version") {
        return true;
    }
    // "version" alone is enough, but the other two commands need two words, so short lists stop
    // here before arguments[1] is read.
    if (arguments.size() < 2) {
        return false;
    }
    return (arguments[0] == "org" && arguments[1] == "list") ||
           (arguments[0] == "data" && arguments[1] == "query");
}

// Starts from the table's seed and mixes the program, the argument count, each argument and the
// folder; mixing the count first keeps lists of different lengths apart even when their words hash
// alike.
std::size_t CliResultCache::SeededHash::operator()(const CacheKey& key) const noexcept {
    std::uint64_t state = seed;
    std::hash<std::string_view> text_hash;
    mix(state, text_hash(key.program));
    mix(state, key.arguments.size());
    for (const auto& argument : key.arguments) {
        mix(state, text_hash(argument));
    }
    // `hash_value` agrees with path equality, which compares component by component.
    mix(state, key.working_folder ? std::filesystem::hash_value(*key.working_folder) + 1 : 0);
    return static_cast<std::size_t>(state);
}

std::optional<CliOutput>
CliResultCache::lookup(std::string_view program, std::span<const std::string> arguments,
                       const std::optional<std::filesystem::path>& working_folder) const {
    if (!is_cacheable_command(arguments)) {
        return std::nullopt;
    }
    // The key is built before the lock is taken, so copying the arguments does not happen under
    // the mutex.
    CacheKey key = make_key(program, arguments, working_folder);
    std::lock_guard lock(mutex_);
    if (!contents_) {
        return std::nullopt;
    }
    auto found = contents_->table.find(key);
    if (found == contents_->table.end()) {
        return std::nullopt;
    }
    // Copies the stored CliOutput into the optional and leaves the entry unchanged, which the
    // tests rely on when they edit a hit.
    return found->second.output;
}

// Reads the entry's size and age before erasing it, because the iterator and the key pointer held
// in by_age are invalid afterwards.
void CliResultCache::drop(Contents& contents, Table::iterator entry) {
    contents.text_size -= entry->second.text_size;
    contents.by_age.erase(entry->second.age);
    contents.table.erase(entry);
}

void CliResultCache::store(std::string_view program, std::span<const std::string> arguments,
                           const std::optional<std::filesystem::path>& working_folder,
                           CliOutput output) {
    if (!is_cacheable_command(arguments)) {
        return;
    }
    CacheKey key = make_key(program, arguments, working_folder);
    // Both texts count, but the envelope does not, so the limit bounds answer text rather than
    // total memory.
    const std::size_t text_size = output.stdout_text.size() + output.stderr_text.size();
    // Answers dropped here are freed after the lock is released.
    std::vector<Entry> dropped;
    std::lock_guard lock(mutex_);
    if (!contents_) {
        return;
    }
    Contents& contents = *contents_;
    if (auto earlier = contents.table.find(key); earlier != contents.table.end()) {
        // Moving the Entry out still leaves its age and text_size readable, since moving plain
        // integers copies them, so drop can use them.
        dropped.push_back(std::move(earlier->second));
        drop(contents, earlier);
    }
    // The earlier answer is already gone at this point, so an oversized answer also clears the
    // stale answer of its key.
    if (text_size > text_limit_) {
        return;
    }
    // Ages only grow within one Contents, so by_age.begin() always names the oldest entry.
    const std::uint64_t age = contents.next_age++;
    auto stored =
        contents.table.emplace(std::move(key), Entry{std::move(output), age, text_size}).first;
    contents.by_age.emplace(age, &stored->first);
    contents.text_size += text_size;
    // The new entry fits the limit on its own and has the largest age, so the loop drops older
    // entries and stops before reaching it. With a limit of 100 and entries of 40, 40 and 20,
    // storing 1 more gives 101 and drops the first 40, leaving 61.
    while (contents.text_size > text_limit_) {
        auto oldest = contents.table.find(*contents.by_age.begin()->second);
        dropped.push_back(std::move(oldest->second));
        drop(contents, oldest);
    }
}

void CliResultCache::reset(bool on) {
    // The new Contents and its seed are built before the lock is taken; switching off leaves fresh
    // empty.
    std::optional<Contents> fresh;
    if (on) {
        fresh.emplace(fresh_seed());
    }
    std::optional<Contents> old;
    {
        std::lock_guard lock(mutex_);
        // The swap happens in one step under the lock, so a concurrent lookup or store sees either
        // the old table or the new one.
        old = std::exchange(contents_, std::move(fresh));
    }
    // `old` is destroyed here, outside the lock: large answers take a while to free.
}

bool CliResultCache::is_on() const {
    std::lock_guard lock(mutex_);
    return contents_.has_value();
}

// Uses the default limit kCliCacheTextLimit and starts with no Contents, so the cache stays off
// until reset(true).
std::shared_ptr<CliResultCache> new_cli_result_cache() {
    return std::make_shared<CliResultCache>();
}

} // namespace wrenfold
