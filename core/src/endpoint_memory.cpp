/*
 * Reads and writes the remembered-endpoints file and finds earlier chosen orgs again in a new org
 * list. `parse_last_endpoints` checks UTF-8, then JSON, then version 1, and reads each side
 * through `read_remembered_alias`; `write_last_endpoints` produces the same shape.
 * `FileEndpointMemory::load` turns every failure into an empty memory. `save` creates the parent
 * folders, then the owner-only data folder, then writes the file atomically. `rematch_org` calls
 * `find_matching_org` twice to require a unique match.
 */
#include "endpoint_memory.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "domain/unicode_text.h"
#include "platform/atomic_file.h"
#include "platform/bounded_read.h"
#include "platform/file_system.h"
#include "platform/owner_only.h"

namespace wrenfold {
namespace {

using Json = nlohmann::ordered_json;

// Far above any real file; a bigger one is foreign and remembered as nothing.
constexpr std::uint64_t kMaxFileBytes = 65536;

// A side counts only as an object with kind "org" and a string alias. The alias is trimmed, so
// {"kind":"org","alias":" dev "} gives "dev". A null side, or an alias that trims to nothing,
// gives none.
std::optional<std::string> read_remembered_alias(const Json& root, const char* member) {
    const auto side = root.find(member);
    if (side == root.end() || !side->is_object()) {
        return std::nullopt;
    }
    const auto kind = side->find("kind");
    const auto alias = side->find("alias");
    if (kind == side->end() || !kind->is_string() || kind->get_ref<const std::string&>() != "org" ||
        alias == side->end() || !alias->is_string()) {
        return std::nullopt;
    }
    const std::string_view trimmed = trim_white_space(alias->get_ref<const std::string&>());
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

// A missing alias is written as JSON null, which `read_remembered_alias` reads back as no side.
Json write_remembered_endpoint(const std::optional<std::string>& alias) {
    if (!alias) {
        return nullptr;
    }
    Json side = Json::object();
    side["kind"] = "org";
    side["alias"] = *alias;
    return side;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are shifted (adding 32 turns 'A', 65, into 'a', 97). All other bytes,
        // including those of multi-byte characters, must match exactly.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<RememberedEndpoints> parse_last_endpoints(std::string_view text) {
    // Ill-formed text is rejected before parsing, so it never reaches the parser.
    if (!is_valid_utf8(text)) {
        return std::nullopt;
    }
    Json root;
    try {
        root = Json::parse(text);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!root.is_object()) {
        return std::nullopt;
    }
    const auto version = root.find("v");
    // The version must be the integer 1; "1" or 1.5 fail, and the file then reads as nothing
    // remembered.
    if (version == root.end() || !version->is_number_integer() ||
        version->get<std::int64_t>() != 1) {
        return std::nullopt;
    }
    return RememberedEndpoints{read_remembered_alias(root, "source"),
                               read_remembered_alias(root, "target")};
}

std::string write_last_endpoints(const RememberedEndpoints& endpoints) {
    Json root = Json::object();
    root["v"] = 1;
    root["source"] = write_remembered_endpoint(endpoints.source_alias);
    root["target"] = write_remembered_endpoint(endpoints.target_alias);
    // An indent of -1 gives compact output. The `replace` handler writes U+FFFD for ill-formed
    // bytes in an alias instead of throwing, and non-ASCII text is kept unescaped.
    std::string text = root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text.push_back('\n');
    return text;
}

RememberedEndpoints FileEndpointMemory::load() {
    if (!data_dir_) {
        return {};
    }
    // When the read gives none, whether the file is unreadable or exceeds kMaxFileBytes, nothing
    // is remembered.
    auto bytes = platform::read_file_bounded(*data_dir_ / kLastEndpointsFileName, kMaxFileBytes);
    if (!bytes) {
        return {};
    }
    return parse_last_endpoints(*bytes).value_or(RememberedEndpoints{});
}

bool FileEndpointMemory::save(const RememberedEndpoints& endpoints) {
    if (!data_dir_) {
        return false;
    }
    // The upper folders are created plainly; only the data folder itself is made owner-only. A
    // data path with no parent skips this step.
    const std::filesystem::path parent = data_dir_->parent_path();
    if (!parent.empty() && !platform::create_folders(parent)) {
        return false;
    }
    if (!platform::create_owner_only_dir(*data_dir_)) {
        return false;
    }
    return platform::write_file_atomically(*data_dir_, kLastEndpointsFileName,
                                           write_last_endpoints(endpoints));
}

std::optional<OrgSummary> find_single_org_by_alias(std::span<const OrgSummary> orgs,
                                                   std::string_view alias) {
    const OrgSummary* found = nullptr;
    for (const OrgSummary& org : orgs) {
        // The alias is compared byte for byte, with no case or white-space folding.
        if (org.alias == alias) {
            // A second hit makes the alias ambiguous, so nothing is chosen.
            if (found) {
                return std::nullopt;
            }
            found = &org;
        }
    }
    return found ? std::optional<OrgSummary>(*found) : std::nullopt;
}

std::optional<std::size_t> find_matching_org(std::span<const OrgSummary> orgs,
                                             const OrgSummary& selected, std::size_t from) {
    for (std::size_t i = from; i < orgs.size(); ++i) {
        const OrgSummary& org = orgs[i];
        // The alias must match exactly, while the username and org id ignore ASCII case only.
        if (org.alias == selected.alias &&
            ascii_equal_ignoring_case(org.username, selected.username) &&
            ascii_equal_ignoring_case(org.org_id, selected.org_id)) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<OrgSummary> rematch_org(std::span<const OrgSummary> orgs,
                                      const OrgSummary& selected) {
    const std::optional<std::size_t> first = find_matching_org(orgs, selected);
    // The second search starts after the first hit. For example, with matches at 2 and 5 it finds
    // 5, so the side is dropped rather than guessed.
    if (!first || find_matching_org(orgs, selected, *first + 1)) {
        return std::nullopt;
    }
    return orgs[*first];
}

} // namespace wrenfold
