/*
 * Builds WorkspaceSettings from a trust anchor and a candidate temp parent, accepting the
 * candidate only when its normalised form is a direct child of the anchor. It also renders each
 * WorkspaceError alternative as the sentence shown to the user. Paths in those sentences pass
 * through a lossy UTF-8 conversion, so a path holding ill-formed bytes still formats.
 */
#include "metadata/workspace_settings.h"

#include <fmt/format.h>

#include "domain/name_checks.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

// Converts the path's native string to UTF-8, replacing ill-formed input, so any path can be put
// into a message.
std::string path_text(const std::filesystem::path& path) {
    return to_utf8_lossy(path.native());
}

// Gathers the lambdas' call operators into one visitor for std::visit; the deduction guide below
// lets Overloaded{...} be written without template arguments.
template <class... Visitors> struct Overloaded : Visitors... { using Visitors::operator()...; };
template <class... Visitors> Overloaded(Visitors...) -> Overloaded<Visitors...>;

} // namespace

// Each alternative of value_ has its own lambda; WorkspaceIo shows only its context, leaving
// os_error out of the text.
std::string WorkspaceError::text() const {
    return std::visit(Overloaded{
                          [](const WorkspaceInvalidApiVersion&) {
                              return std::string("API version must be numeric");
                          },
                          [](const WorkspaceNotDirectChild& e) {
                              return fmt::format(
                                  "Plugin temp parent {} must be a direct child of trust anchor {}",
                                  path_text(e.parent), path_text(e.anchor));
                          },
                          [](const WorkspaceIdentityMismatch& e) {
                              return fmt::format("Refusing to use replaced workspace path {}: {}",
                                                 path_text(e.path), e.detail);
                          },
                          [](const WorkspaceInsecureParent& e) {
                              return fmt::format("Plugin temp parent {} is insecure: {}",
                                                 path_text(e.parent), e.reason);
                          },
                          [](const WorkspaceIo& e) { return e.context; },
                      },
                      value_);
}

std::expected<WorkspaceSettings, WorkspaceError>
build_workspace_settings(const std::filesystem::path& trust_anchor,
                         const std::filesystem::path& candidate) {
    // Normalised first so that '.', '..' and a trailing separator can't change the comparison,
    // e.g. /ws/./a/../tarnwick/ becomes /ws/tarnwick; a relative candidate is taken against the
    // current folder, as the tests show.
    auto parent = normalize_absolute_path(candidate);
    // A root ("/") is its own parent here; it is nobody's child, so it never qualifies, even
    // when the anchor is that root.
    if (parent.has_relative_path() && parent.parent_path() == trust_anchor) {
        // Paths compare by component, so /wsx/tarnwick is refused under /ws, and a grandchild such
        // as /ws/a/tarnwick fails because its parent is /ws/a.
        return WorkspaceSettings{trust_anchor, std::move(parent)};
    }
    // The error carries the normalised candidate, so its text shows the path as compared:
    // /ws/a/../../b/t appears as /b/t.
    return std::unexpected(
        WorkspaceError(WorkspaceNotDirectChild{std::move(parent), trust_anchor}));
}

} // namespace wrenfold
