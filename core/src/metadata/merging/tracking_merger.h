// Sets a field's two history tracking elements in the target's field document by byte span, so
// that a tracking-only deploy keeps the target's own definition of the field and every other
// byte of it. The deploy's tracking-only preparation calls it once per such field.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold::merging {

// One tracking element set by the merge, with the elements that follow it in a field document
// (where a missing one goes before the first of them the target has).
struct TrackingElement {
    std::string_view element;
    std::span<const std::string_view> followers;
};

namespace detail {
inline constexpr std::array<std::string_view, 8> feed_history_followers = {
    "trackHistory", "trackTrending", "translateData", "type",
    "unique",       "valueSet",      "visibleLines",  "writeRequiresMasterRead"};
} // namespace detail

// Applied in this order: the first takes the source's trackFeedHistory, the second its
// trackHistory. Because the first lists the second among its followers, a target holding
// neither ends with trackFeedHistory directly before trackHistory.
inline constexpr std::array<TrackingElement, 2> tracking_elements = {{
    {"trackFeedHistory", detail::feed_history_followers},
    {"trackHistory", std::span(detail::feed_history_followers).subspan(1)},
}};

// A direct child of the root in the Metadata API namespace.
struct FieldChild {
    std::string name;      // local name
    std::size_t start = 0; // the '<' of its start tag
    std::size_t end = 0;   // just past its end tag (or its empty-element tag)

    friend bool operator==(const FieldChild&, const FieldChild&) = default;
};

struct FieldChildren {
    std::vector<FieldChild> children; // in document order
    std::size_t root_close = 0;       // the '<' of the root's end tag
    // How a new child of the root is written to lie in the Metadata API namespace: "" when the
    // root declares it as its default namespace, "p:" when the root binds it only to the prefix
    // p; none when the root binds it to nothing (a new child is then written without a prefix).
    std::optional<std::string> element_prefix;
};

// The target field document with trackFeedHistory and trackHistory holding the given values;
// a failure text (the caller puts its own prefix in front) when the document cannot be read,
// before or after the change. The input is left as it was.
std::expected<std::string, std::string>
merge_field_tracking(std::string_view target_text, bool track_history, bool track_feed_history);

// The root's children in the Metadata API namespace and where its end tag begins, with offsets
// into `text`.
std::expected<FieldChildren, std::string> list_field_children(std::string_view text);

} // namespace wrenfold::merging
