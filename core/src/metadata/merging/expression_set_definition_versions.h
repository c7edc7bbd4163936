// Reads expression set definitions and their versions in one streaming pass and rewrites them by
// byte span: the status of a version document, and the version blocks nested in a definition.
// The dependency discovery, the deploy's expression set transfer and version status rewrite, the
// constraint model step and the release-gated element removal use it.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold::merging {

// Offsets in this module count from the first byte of the whole text handed in, leading U+FEFF
// marks included. Failures are texts; callers put their own context in front.

// One element's character data. Replacing [start, end) replaces its content and keeps its tags.
struct ElementText {
    std::string text;      // the text pieces directly inside the element, joined, not trimmed
    std::size_t start = 0; // just after the start tag
    std::size_t end = 0;   // where the end tag begins

    friend bool operator==(const ElementText&, const ElementText&) = default;
};

// One "versions" element directly below a definition's root.
struct VersionBlock {
    std::optional<std::string> name;   // its first fullName child
    std::optional<std::string> status; // its first status child
    std::size_t status_start = 0;      // content span of that status child; only with a status
    std::size_t status_end = 0;
    std::size_t start = 0; // the '<' of the start tag
    std::size_t end = 0;   // just past the end tag

    friend bool operator==(const VersionBlock&, const VersionBlock&) = default;
};

// A definition without its version blocks.
struct VersionShell {
    std::string text;
    std::vector<std::string> removed; // names of the removed blocks, in document order
    std::size_t unnamed = 0;          // removed blocks without a name
};

// A definition whose versions travel inactive, without those active in the target.
struct VersionDeactivation {
    std::string text;
    std::vector<std::string> deactivated; // names of the blocks that stay, in document order
    std::vector<std::string> removed;     // names cut because they are active in the target
    std::size_t unnamed = 0;              // blocks without a name (they always stay)
};

// A version document turned inactive.
struct StatusRewrite {
    std::string text;
    std::string old_status; // the status text replaced
};

// A byte range [start, end).
struct ByteSpan {
    std::size_t start = 0;
    std::size_t end = 0;

    friend bool operator==(const ByteSpan&, const ByteSpan&) = default;
};

// The first child of an ExpressionSetDefinitionVersion root with this local name; none when the
// root has none (an empty-element child counts as absent).
std::expected<std::optional<ElementText>, std::string>
read_expression_set_document(std::string_view text, std::string_view element_name);

// The text of a version document's expressionSetDefinition element, the definition it belongs
// to; none when absent.
std::expected<std::optional<std::string>, std::string>
read_expression_set_definition(std::string_view text);

// The version document with "Inactive" in place of a status that is exactly "Active"; none when
// there is no status or it holds anything else, and the document stays as it was.
std::expected<std::optional<StatusRewrite>, std::string>
deactivate_version_status(std::string_view text);

// The version blocks of an ExpressionSetDefinition document, in document order.
std::expected<std::vector<VersionBlock>, std::string> read_version_blocks(std::string_view text);

// The span to cut for an element at [start, end): its start moved back to the line's beginning
// when only spaces and tabs precede it there, and, in every case, its end moved past a CR LF or
// LF that directly follows it.
ByteSpan widen_span_to_lines(std::string_view text, std::size_t start, std::size_t end);

// The definition without any version block.
std::expected<VersionShell, std::string> strip_nested_versions(std::string_view text);

// Every version block made inactive, except those named in `active_names` (compared exactly),
// which are cut out.
std::expected<VersionDeactivation, std::string>
deactivate_nested_versions(std::string_view text, const std::set<std::string>& active_names);

} // namespace wrenfold::merging
