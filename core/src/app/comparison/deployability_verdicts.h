// The checks that decide which comparison rows may be deployed and why not, run by both row
// builders in a fixed order after the rows are built: standard objects become permission rows,
// unsupported objects and standard profiles are blocked, fields of objects created by the same
// deployment are freed, rows without a safe file path or with a name their type cannot take are
// blocked; last, the document dependencies that point at rows that cannot deploy are gathered for
// the row restriction.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/comparison/row_restriction.h"
#include "dependency/dependency_types.h"
#include "model/comparison_row.h"

namespace wrenfold {

inline constexpr std::string_view kOnlyCustomMetadataTypesText =
    "Only custom metadata types can be deployed.";
inline constexpr std::string_view kOnlyPlatformEventsText = "Only platform events can be deployed.";
inline constexpr std::string_view kStandardProfileText =
    "A standard profile is never created in the target.";
inline constexpr std::string_view kPackageNotInstalledText =
    "The package this object belongs to is not installed in the target org, and its object row "
    "cannot be selected because packaged objects are never created.";
inline constexpr std::string_view kInvalidApiNameText =
    "The component name is not a valid API name for its type.";
inline constexpr std::string_view kUnnamedBundleFileText =
    "The repository file {} of this bundle has a name that is not valid UTF-8; the bundle cannot "
    "be deployed without it.";
inline constexpr std::string_view kDoubleDotNameText =
    "The component cannot be deployed: its name holds '..', which is never written into a file "
    "name.";
inline constexpr std::string_view kMetadataApiFileText =
    "The target keeps this component in {}, a file in Metadata API format, which this plugin "
    "does not read: a deploy would write a second definition beside it. Convert that package "
    "directory to source format first.";
inline constexpr std::string_view kMetadataApiLeftoverText =
    "The target keeps this component in {}, a leftover file in Metadata API format in a package "
    "directory kept in source format, which this plugin does not read: a deploy would write a "
    "second definition beside it. Convert that file to source format, or remove it, first.";
inline constexpr std::string_view kNoSafePathText =
    "This component cannot be deployed: no safe metadata file path can be derived for its name "
    "on this operating system.";

// 1. A standard object (CustomObject without "__c", "__b" or "__x") becomes an unchanged
// PERMISSIONS_ONLY row without differences; a custom metadata type without "__mdt" and a platform
// event without "__e" are blocked. Suffixes are compared exactly.
void mark_unsupported_object_rows(std::vector<ComparisonRow>& rows);

// 2. A new, deployable profile is blocked unless its document says it is custom: a standard
// profile is never created in the target. A document whose flag cannot be read is blocked too.
void mark_standard_profiles_undeployable(std::vector<ComparisonRow>& rows);

// 3. A field blocked as "Target object is missing" is freed when the same comparison creates
// its object (a new, deployable object row), and told that its package is missing when its
// object is a namespaced custom name.
void mark_missing_package_objects(std::vector<ComparisonRow>& rows);

// 4. A deployable row whose files (the metadata file, then the code file; a bundle's folder;
// with layouts compared by elements, the layout's own file) cannot be written as safe relative
// paths on any supported system is blocked, naming the first such path.
void mark_unsafe_path_rows(std::vector<ComparisonRow>& rows, bool layouts_by_elements);

// 5. A deployable row whose name (with layouts compared by elements, its layout's) fails the
// API-name check of its type is blocked: the package deploy takes only names that pass it. A name
// the org gave that fails only by holding ".." is told so.
void mark_invalid_name_rows(std::vector<ComparisonRow>& rows, bool layouts_by_elements);

// After 5, for a comparison with a git side: a bundle row whose bundle a side keeps with a file
// whose name is not valid UTF-8 (`files`: the bundle to that file's path as shown) is blocked
// whatever its change: the bundle cannot be read or written whole.
void mark_bundles_with_unnamed_files(std::vector<ComparisonRow>& rows,
                                     const std::map<ComponentKey, std::string>& files);

// After 5, for a comparison with a git target: a deployable row (not one of permissions only)
// whose component the target keeps in a file in Metadata API format (`files`: a selected key, or
// its owner's, to that file's repository path) is blocked, naming the file: the deploy writes
// source format and would leave a second definition beside it. A key of `leftovers` names a file
// a directory kept in source format holds, which alone needs converting.
void mark_metadata_api_held_rows(std::vector<ComparisonRow>& rows,
                                 const std::map<ComponentKey, std::string>& files,
                                 const std::set<ComponentKey>& leftovers = {});

// 6. For each requirement read from the documents whose required component has a changed row
// that cannot deploy its metadata (not deployable, or PERMISSIONS_ONLY): the required key to the
// first requiring key. The pairs are the document dependency discovery's, in its order.
BlockedDependencies collect_blocked_dependencies(std::span<const ComparisonRow> rows,
                                                 std::span<const DependencyPair> pairs);

} // namespace wrenfold
