// Relative paths of a component's files below a project's package folder ("force-app/main/
// default"), from its type's source layout and its API name. Listings, commits, retrieval,
// deployment and body edits join these to a folder of their own. Pure: nothing touches disk.
//
// Every path returned here has passed `check_safe_relative_path_strict`: a name that would lead
// outside the package folder, or that Windows cannot hold, never produces a path. Callers may
// check again; they need not.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "metadata_types/metadata_type.h"
#include "metadata_types/type_catalogue.h"

namespace wrenfold {

// The Salesforce DX project file at the top folder of a project.
inline constexpr std::string_view kProjectFileName = "sfdx-project.json";

// The one package directory of every project the server makes for the CLI (the comparison's
// workspaces, the deploy projects), relative to its root, as its "sfdx-project.json" names it.
// The branch writer's default for a branch without a project file is a choice of its own.
inline constexpr std::string_view kPackageDirectory = "force-app";

namespace detail {
inline constexpr std::string_view kMetadataBelowPackage = "/main/default";
inline constexpr auto kPackageFolderText = [] {
    std::array<char, kPackageDirectory.size() + kMetadataBelowPackage.size()> text{};
    std::ranges::copy(kMetadataBelowPackage,
                      std::ranges::copy(kPackageDirectory, text.begin()).out);
    return text;
}();
} // namespace detail

// The folder of those projects that holds the metadata, relative to the project's root
// ("force-app/main/default").
inline constexpr std::string_view kPackageFolder(detail::kPackageFolderText.data(),
                                                 detail::kPackageFolderText.size());

// The XML document that holds the component, for the six document layouts and container
// children; none for code files, bundles, and names that give no safe path.
std::optional<std::string> component_metadata_path(const SourceLayout& layout,
                                                   std::string_view api_name);

// The container name a file name of a container layout carries, "{container}.{suffix}-meta.xml";
// none for a file of no container of the layout. A container of a fixed name (the custom labels)
// is kept, as the Salesforce CLI reads it, in files of any non-empty name, "." included
// ("My.Labels.labels-meta.xml"), each a part of the one container; any other container is named
// after its object, a name without ".".
std::optional<std::string_view> container_file_stem(const SourceLayout& layout,
                                                    std::string_view file_name);

enum class ComponentPathRefusal : std::uint8_t {
    NoSafePath,    // the name cannot be turned into a safe path
    NotApplicable, // the layout has no such file (bundle folders)
};

// The file that stands for the component in listings and commits: the document of the document
// layouts and containers, the "-meta.xml" sidecar of a code file; bundles have none.
std::expected<std::string, ComponentPathRefusal> component_main_path(const SourceLayout& layout,
                                                                     std::string_view api_name);

// The file whose text is the component's body when it is deployed: the document, or the source
// file of a code file; none for containers and bundles.
std::optional<std::string> component_body_path(const SourceLayout& layout,
                                               std::string_view api_name);

// "{folder}/{name}.{extension}" of a code file layout.
std::optional<std::string> code_file_path(const SourceLayout& layout, std::string_view api_name);

// "{folder}/{bundle}/{file}" of a bundle folder layout; `file` is relative to the bundle and may
// hold "/".
std::optional<std::string> bundle_file_path(const SourceLayout& layout,
                                            std::string_view bundle_name,
                                            std::string_view relative_file);

// The folders a Lightning web component or Aura bundle keeps its tools in: Jest tests, Jest mocks
// and UI test page objects. None of them is metadata: projects leave them out of every deploy
// (".forceignore"), so an org never holds them. A closed list: the platform compiles every other
// file of a bundle, so a helper in "utils" or "__utils__" is the component's own.
inline constexpr std::array<std::string_view, 3> kBundleToolingFolders = {"__tests__", "__mocks__",
                                                                          "__utam__"};

// Whether `relative_file` (a path inside a bundle folder, "/"-separated) lies below one of the
// tooling folders, at any depth. A comparison with an org as a side leaves such files of the
// repository's side out (so none is sent to an org), and a deploy into a branch from an org keeps
// the branch's.
bool is_bundle_tooling_file(std::string_view relative_file);

// Why a row's document cannot be edited as a whole; each maps to the body-edit error of the same
// meaning.
enum class DocumentEditRefusal : std::uint8_t {
    NotWholeDocument, // a layout element row, a container child or a bundle
    NotDeployable,    // not deployable, no change, or a deploy scope other than FULL
    UnsafePath,
};

// The document a body edit of a component of this type and name would replace as a whole,
// whatever the state of its row: refused as NotWholeDocument or UnsafePath only.
std::expected<std::string, DocumentEditRefusal> whole_document_path(MetadataType type,
                                                                    std::string_view name);

// Whether a body edit of the component of this type and name would replace one whole document
// at a path inside the project, whatever the state of its row.
bool has_whole_document_path(MetadataType type, std::string_view name);

} // namespace wrenfold
