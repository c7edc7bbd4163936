// Predicates that decide whether a component name or a relative path may be used, the splitters
// of compound member names, the namespace tests of installed-package components, and the lexical
// normalisation of absolute paths. Names come from orgs, repositories, manifests, session files
// and the client; the path builders, project readers, session files and retrieval rely on these.
//
// Texts are UTF-8. A text that is not valid UTF-8 is refused by every check that examines
// characters: such a name cannot be stored on Windows and is never one the system made.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metadata_types/type_catalogue.h"

namespace wrenfold {

// An ASCII letter, then only ASCII letters, digits and "_". Empty is refused.
bool is_api_identifier(std::string_view text);

// At least two characters: an ASCII letter followed by ":".
bool has_drive_letter_prefix(std::string_view text);

// Non-empty, no control character, no "/" and no "\".
bool is_clean_name_segment(std::string_view text);

// Usable as one file name: non-empty, not "." or "..", neither first nor last character white
// space, no control character, "/" or "\".
bool is_safe_file_name(std::string_view name);

// A layout is named by its object, a hyphen and its label: a safe file name holding a "-".
bool is_valid_layout_name(std::string_view name);

// Non-empty, no ".." anywhere, neither first nor last character white space, no control
// character, "/" or "\".
bool is_plain_component_name(std::string_view name);

// With `plain` set (container child types with a fixed file name): an API identifier. Without
// it: "{parent}.{member}" split at the first ".", the parent an API identifier, the member
// non-empty with no control character, "/" or "\".
bool is_valid_member_name(std::string_view name, bool plain);

// Whether the name has the form the type's names take (`TypeDescriptor::api_name_form`): the one
// check of a name before it is retrieved, when its row is offered for a deploy and when its
// package file is written. Developer names are identifiers joined by "." (every part non-empty);
// free text is a safe file name holding no ".."; "{object}.{free text}" has an identifier before
// its first "."; a layout name is a safe file name; a container member as `is_valid_member_name`
// with the container's fixed file name.
bool is_valid_component_api_name(const TypeDescriptor& descriptor, std::string_view name);

// Whether a name the org gave may be retrieved and compared: the form of
// `is_valid_component_api_name`, but free text need only be a safe file name. A name holding ".."
// inside ("Sales.. Team") is compared and only its row kept from a deploy, rather than one such
// name refusing the whole comparison; ".." alone, "/" and "\" stay refused.
bool is_retrievable_component_name(const TypeDescriptor& descriptor, std::string_view name);

// "standard-" followed by an API identifier: the file name form of standard profiles.
bool is_standard_profile_name(std::string_view name);

// "standard-" followed by an API identifier: the names of standard tabs (standard objects' tabs),
// which carry a hyphen no API name may hold.
bool is_standard_tab_name(std::string_view name);

bool text_contains_char(std::string_view text, char byte);

// Whether Windows takes a file of this name for a device: its stem (the text before its first
// ".", trailing spaces removed) is a reserved device name ("CON", "NUL", "COM1", ...), compared
// without ASCII case.
bool is_reserved_device_stem(std::string_view segment);

// Whether a relative path may be joined to a folder of the system's own: not empty, not
// absolute, no drive prefix, and every "/"-separated segment non-empty, not "." or "..", without
// "\" or control characters. With `windows_rules` the segment must also be a name Windows can
// hold: no ":" or any of <>"|?*, no trailing space or ".", and no reserved device name as its
// stem (the text before its first ".", trailing spaces removed), compared without ASCII case.
bool check_safe_relative_path(std::string_view path, bool windows_rules);

// `check_safe_relative_path` with the Windows rules: every path built from a component name.
inline bool check_safe_relative_path_strict(std::string_view path) {
    return check_safe_relative_path(path, true);
}

// The package directory a "path" of sfdx-project.json names, as the project's own tools read
// it: every "\" taken for "/", white space trimmed, every trailing "/" and every segment that is
// exactly "." removed, and again until nothing changes, so that "./force-app/", "./ force-app",
// "force-app" and ".\force-app" are one directory and a normalised path gives itself back. An
// empty text when the path is blank once trimmed of white space and trailing "/" (it names nothing
// and is passed over); none when what is left is not a safe relative path under the Windows rules
// (empty, absolute, "..", a drive letter, a colon, ...). Every other path keeps the plain
// `check_safe_relative_path`, which refuses "./a" and "a\b".
std::optional<std::string> normalize_package_directory(std::string_view written);

// Whether a package directory as written names the project's top folder (".", "./", ".\\."),
// which the CLI reads as a package directory holding the whole project.
bool names_top_folder(std::string_view written);

// The texts before and after the first "."; none without a ".". Either part may be empty.
std::optional<std::pair<std::string_view, std::string_view>>
split_at_first_dot(std::string_view text);

enum class LayoutElementKind : std::uint8_t { Field, RelatedList };

// A layout element row: "{layout}::field:{name}" or "{layout}::relatedList:{name}".
struct LayoutElementName {
    std::string layout_name;
    LayoutElementKind kind = LayoutElementKind::Field;
    std::string element_name;

    bool operator==(const LayoutElementName&) const = default;
};

// Splits at the first "::"; the layout part and the element name must be non-empty.
std::optional<LayoutElementName> split_layout_element_name(std::string_view row_name);

// Whether an object API name is a namespaced custom name ("pkg__Thing__c", "ns__Setting__mdt"):
// a namespace prefix, "__", a name and the suffix "__c", "__mdt", "__e", "__b" or "__x".
bool is_namespaced_custom_name(std::string_view object_name);

// True unless the name is a local custom object: short names and namespaced custom names are
// standard or packaged; names ending with "__c", "__mdt" or "__e" are local; all others standard.
bool is_standard_or_packaged_object_name(std::string_view object_name);

// Whether any "."-separated part still holds "__" after one trailing custom suffix ("__c",
// "__mdt", "__e", "__b" or "__x") is removed from it: a component of an installed package.
bool has_namespace_prefix(std::string_view api_name);

// `has_namespace_prefix` of the text after the first "." (of the whole name without one).
bool member_has_namespace_prefix(std::string_view member_name);

bool contains_double_underscore(std::string_view text);

// Makes a path absolute against the current folder (unchanged when the folder cannot be read),
// then drops "." components and lets each ".." remove the component before it, never the root.
// Purely lexical: links are not resolved and the file system is not consulted.
std::filesystem::path normalize_absolute_path(const std::filesystem::path& path);

// The names of `path` below `root` (both made absolute lexically), in order; none when the path
// is not strictly inside the root.
std::optional<std::vector<std::string>> names_below(const std::filesystem::path& root,
                                                    const std::filesystem::path& path);

// Whether a layout's full name ("Object-Layout Name") belongs to an installed package: the part
// after the first "-" opens with a namespace prefix (a letter, at most fourteen more letters,
// digits or "_", then "__"). A name without "-" is tested as a namespaced custom object, custom
// metadata type or platform event name.
bool is_namespaced_layout_name(std::string_view full_name);

} // namespace wrenfold
