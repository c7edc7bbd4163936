// The source and target texts of one compared component, read from the two local projects of a
// comparison for the side-by-side view of the review screen. The server's "workflow/
// componentSource" request calls it on the main thread; it reads files only, never links.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "metadata_types/metadata_type.h"
#include "model/comparison_row.h"

namespace wrenfold {

// Absent texts are files or folders that could not be read (or do not exist on that side).
struct ComponentSource {
    std::string source_label;
    std::string target_label;
    std::optional<std::string> source_body;
    std::optional<std::string> target_body;
    // The "-meta.xml" sidecars of code files; absent for every other type.
    std::optional<std::string> source_metadata;
    std::optional<std::string> target_metadata;

    bool operator==(const ComponentSource&) const = default;
};

enum class ComponentSourceRefusal : std::uint8_t {
    Unsupported,          // the type has no file that can be shown
    NotPart,              // not among the rows, or its name gives no safe path
    EditedBodyUnreadable, // an edit is stored but its file cannot be read
};

// "Viewing this metadata type is not supported yet." / "The requested component is not part of
// the active comparison." / "Could not read the edited body" (the reason follows).
std::string_view component_source_refusal_text(ComponentSourceRefusal refusal);

// Why the view cannot be shown. Made from a bare refusal where there is no reason to give.
struct ComponentSourceError {
    ComponentSourceError(ComponentSourceRefusal refusal, std::string reason = {})
        : refusal(refusal), reason(std::move(reason)) {}

    ComponentSourceRefusal refusal;
    std::string reason; // the system's text, for EditedBodyUnreadable only

    // The refusal's text; for an unreadable edit "Could not read the edited body: {reason}".
    std::string text() const;
    bool operator==(const ComponentSourceError&) const = default;
};

// Files larger than this are not shown (they could not travel in one reply anyway); a bundle
// whose text would grow past it is not shown either.
inline constexpr std::uint64_t kViewedTextLimit = 67108864;

// The texts of the component `key` of `rows`. A layout element row ("{layout}::{element}")
// shows its whole layout. With `edited_body_file` the source body is that file's content (and
// the source sidecar stays the project's own); when that file cannot be read the view fails, so
// an unedited or empty text is never shown in place of the user's edit. Empty project folders
// hold nothing.
std::expected<ComponentSource, ComponentSourceError>
read_component_source(std::span<const ComparisonRow> rows, std::string source_label,
                      std::string target_label, const std::filesystem::path& source_project,
                      const std::filesystem::path& target_project, const ComponentKey& key,
                      const std::optional<std::filesystem::path>& edited_body_file);

// Every file of the bundle folder `relative_folder` (below the project's package folder) as one
// text: per file in byte order of its "/"-joined path, "=== {path} ===\n", its bytes, a line feed
// when they do not end in one, and one more line feed. None when the folder is missing, a link,
// or holds no readable file; links and unsafe names inside it are left out.
std::optional<std::string> bundle_text(const std::filesystem::path& project,
                                       std::string_view relative_folder);

} // namespace wrenfold
