// package.xml manifests in both directions: the text of a component selection (what
// "workflow/exportManifest" writes into the file the user chose, and what a retrieval hands to
// the CLI), and the reading of a user's manifest into a selection with warnings for the import.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metadata_types/metadata_type.h"
#include "metadata_types/name_set.h"

namespace wrenfold {

// Files above this size are refused before anything is read.
inline constexpr std::uint64_t kManifestSizeLimit = 5242880;

// One types section: its first non-empty name, and its non-empty members in document order
// (trimmed, duplicates kept).
struct ManifestSection {
    std::string name;
    std::vector<std::string> members;

    friend bool operator==(const ManifestSection&, const ManifestSection&) = default;
};

// The types sections of a document, in document order; nothing else of it is kept.
struct Manifest {
    std::vector<ManifestSection> sections;

    friend bool operator==(const Manifest&, const Manifest&) = default;
};

class ManifestError {
public:
    enum class Kind : std::uint8_t { Read, TooLarge, Parse };

    // `reason`: the system's or the UTF-8 check's text (Read), the parser's (Parse).
    static ManifestError read(std::string reason) { return {Kind::Read, std::move(reason)}; }
    static ManifestError too_large() { return {Kind::TooLarge, {}}; }
    static ManifestError parse(std::string reason) { return {Kind::Parse, std::move(reason)}; }

    Kind kind() const { return kind_; }
    const std::string& reason() const { return reason_; }
    // "Could not read the manifest file: {}", "The manifest file is too large (limit 5 MB)." or
    // "Could not parse package.xml: {}".
    std::string text() const;

    friend bool operator==(const ManifestError&, const ManifestError&) = default;

private:
    ManifestError(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}

    Kind kind_;
    std::string reason_;
};

// What a manifest asks for, by type: never a record kind. A type has an entry in `selection`
// only when at least one name was added for it.
struct ManifestSelection {
    std::vector<std::string> warnings; // in the order they arose; repeats kept
    ComponentSelection selection;
    std::set<MetadataType> wildcard_types; // types whose members were given as "*"
};

// A name, type or version that a manifest cannot carry: it holds a character XML 1.0 does not
// allow (a control character other than tab, line feed and carriage return, U+FFFE, U+FFFF) or
// is not UTF-8.
struct ManifestWriteError {
    std::string name; // as given

    // "The manifest cannot hold the name '{}': it contains a character XML does not allow.",
    // the name shown with control characters as spaces and invalid bytes replaced.
    std::string text() const;
    friend bool operator==(const ManifestWriteError&, const ManifestWriteError&) = default;
};

// One types block of a manifest: the type's written name and its members in the order given.
struct ManifestBlock {
    std::string_view name;
    std::vector<std::string_view> members;
};

// The package.xml text of `blocks` in the order given, LF line ends, four spaces per level,
// every text written as `write_package_manifest` writes it (and failing as it fails).
std::expected<std::string, ManifestWriteError>
render_manifest_blocks(std::string_view api_version, std::span<const ManifestBlock> blocks);

// Types that share a written name (CustomField, CustomObject, CustomMetadataType and
// PlatformEvent are all "CustomObject") share one types block; blocks and members in byte
// order, LF line ends. Texts are escaped; tab, line feed and carriage return are written as
// character references so that they survive a reader's line-end and white-space handling.
// Nothing ill-formed is ever written: a text XML cannot carry fails the whole manifest. Record
// kinds have no manifest name and abort.
std::expected<std::string, ManifestWriteError>
write_package_manifest(std::string_view api_version, const ComponentSelection& selection);
// The first text of the selection (or the version) that a manifest cannot hold, if any.
std::optional<ManifestWriteError> check_package_manifest_texts(std::string_view api_version,
                                                               const NameSelection& selection);
// The text `write_package_manifest` gives for the same names, handed to `write` in pieces of about
// a megabyte, for a selection too large to hold its whole manifest in memory beside it. Every text
// is checked first: a refusal writes nothing. Answers false as soon as `write` did.
std::expected<bool, ManifestWriteError>
write_package_manifest_in_pieces(std::string_view api_version, const NameSelection& selection,
                                 const std::function<bool(std::string_view)>& write);

// Size check, whole read, UTF-8 check, then `parse_manifest`.
std::expected<Manifest, ManifestError> read_manifest_file(const std::filesystem::path& path);

// One streaming pass; elements are known by their local names whatever their namespace. Every
// failure is of the Parse kind.
std::expected<Manifest, ManifestError> parse_manifest(std::string_view text);

// Never fails: what it leaves out it reports as a warning. Field members are widened to their
// objects, because a selection holds CustomField by object.
ManifestSelection manifest_to_selection(const Manifest& manifest);

// Whether a member of a type that is not listed through the object catalogue belongs to an
// installed package: the layout rule for layouts, the member part of "{object}.{member}" for the
// object sub-folder types, the namespace prefix test for the other catalogued types, and "__"
// anywhere for Flow, Apex, pages, component bundles and the Revenue Cloud types. The manifest
// import and the repository listing leave such members out.
bool is_namespaced_member(MetadataType type, std::string_view member);

} // namespace wrenfold
