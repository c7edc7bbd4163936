/*
 * Tests list_field_children and merge_field_tracking. Table cases cover placement, the root's
 * namespace prefix, leading byte order marks and failure texts. Each successful table merge is
 * also compared with merge_reading_each_time, a reference that lists the children again before
 * each of its two splices. A sample-repository test runs every field file, at each commit that
 * added or modified it, in LF and CR LF form. It checks that merging the field's own flags keeps
 * the bytes or only inserts, that a second merge changes nothing, and where a flipped trackHistory
 * lands.
 */
#include "metadata/merging/tracking_merger.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "metadata/field_reader.h"
#include "metadata/merging/text_splice.h"
#include "support/sample_repository.h"

#include <sstream>

namespace wrenfold::merging {
namespace {

// The XML declaration and the root start tag binding the Metadata API namespace as the default
// namespace. The failure cases append their own endings to it.
constexpr std::string_view head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<CustomField xmlns=\"http://soap.sforce.com/2006/04/metadata\">";

std::string tracking_merger_field(std::string_view children) {
    return std::string(head) + std::string(children) + "</CustomField>\n";
}

// The merge done the plain way, reading the document again before each change (unprefixed
// documents only). The merge itself reads twice and carries the children along between its two
// changes; both must give the same bytes.
std::expected<std::string, std::string> merge_reading_each_time(std::string text, bool history,
                                                                bool feed) {
    // Ordered like tracking_elements: trackFeedHistory's value first, then trackHistory's.
    const bool values[] = {feed, history};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& row = tracking_elements[i];
        // The children are listed again on every pass, so the offsets always describe the current
        // text. The merge itself carries them along instead.
        auto listed = list_field_children(text);
        if (!listed)
            return std::unexpected(listed.error());
        const auto& children = listed->children;
        // Always unprefixed, which is why this reference holds only for roots that bind the
        // namespace as their default.
        const std::string element =
            fmt::format("<{0}>{1}</{0}>", row.element, values[i] ? "true" : "false");
        // One CR LF anywhere in the text makes every inserted line break CR LF.
        const std::string nl = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
        const auto follower = std::ranges::find_if(children, [&](const FieldChild& child) {
            return std::ranges::find(row.followers, child.name) != row.followers.end();
        });
        // The branches follow plan_element's order: replace a same-named child, else insert before
        // the root's end tag when there are no children, else insert before the first follower,
        // else insert after the last child.
        if (auto same = std::ranges::find(children, row.element, &FieldChild::name);
            same != children.end()) {
            text = splice_text(text, same->start, same->end, element);
        } else if (children.empty()) {
            // With no child to copy indentation from, the element is written on its own line with
            // a fixed four-space indent.
            text = splice_text(text, listed->root_close, listed->root_close,
                               nl + "    " + element + nl);
        } else if (follower != children.end()) {
            // The element takes the follower's place. The line break plus the follower's indent
            // put the follower back on its own line at the same indentation.
            text = splice_text(text, follower->start, follower->start,
                               element + nl + line_indent(text, follower->start));
        } else {
            // Here the line break and the indent come first, placing the element on a new line
            // after the last child with that child's indentation.
            text = splice_text(text, children.back().end, children.back().end,
                               nl + line_indent(text, children.back().start) + element);
        }
    }
    return text;
}

TEST(MergeFieldTracking, PlacesEachElementByTheFollowingElements) {
    struct Case {
        std::string_view name;
        std::string target;
        bool track_history, track_feed_history;
        std::string expected;
    };
    const Case cases[] = {
        {"replaces the existing element only",
         tracking_merger_field("\n    <trackFeedHistory>false</trackFeedHistory>\n"
                               "    <trackHistory>false</trackHistory>\n"),
         true, false,
         tracking_merger_field("\n    <trackFeedHistory>false</trackFeedHistory>\n"
                               "    <trackHistory>true</trackHistory>\n")},
        {"inserts before the first following element, with its indentation",
         tracking_merger_field(
             "\n  <fullName>F__c</fullName>\n  <label>F</label>\n  <type>Text</type>\n"
             "  <unique>false</unique>\n"),
         true, true,
         tracking_merger_field(
             "\n  <fullName>F__c</fullName>\n  <label>F</label>\n"
             "  <trackFeedHistory>true</trackFeedHistory>\n  <trackHistory>true</trackHistory>\n"
             "  <type>Text</type>\n  <unique>false</unique>\n")},
        {"inserts after the last child when none follows",
         tracking_merger_field("\n\t<fullName>F__c</fullName>\n"), false, true,
         tracking_merger_field(
             "\n\t<fullName>F__c</fullName>\n\t<trackFeedHistory>true</trackFeedHistory>\n"
             "\t<trackHistory>false</trackHistory>\n")},
        {"inserts before the root end tag when there is no child",
         tracking_merger_field("<o:type xmlns:o=\"urn:o\">x</o:type>"), false, false,
         tracking_merger_field("<o:type xmlns:o=\"urn:o\">x</o:type>\n    <trackFeedHistory>false"
                               "</trackFeedHistory>\n    <trackHistory>false</trackHistory>\n")},
        {"CR LF anywhere makes inserted line breaks CR LF",
         tracking_merger_field("\r\n    <fullName>F__c</fullName>\r\n    <type>Text</type>\r\n"),
         true, false,
         tracking_merger_field(
             "\r\n    <fullName>F__c</fullName>\r\n"
             "    <trackFeedHistory>false</trackFeedHistory>\r\n"
             "    <trackHistory>true</trackHistory>\r\n    <type>Text</type>\r\n")},
        {"an existing trackHistory is a following element of trackFeedHistory",
         tracking_merger_field("\n    <trackHistory>true</trackHistory>\n"), true, true,
         tracking_merger_field("\n    <trackFeedHistory>true</trackFeedHistory>\n"
                               "    <trackHistory>true</trackHistory>\n")},
        {"empty-element children count and are replaced",
         tracking_merger_field("\n    <trackHistory/>\n    <type/>\n"), true, false,
         tracking_merger_field("\n    <trackFeedHistory>false</trackFeedHistory>\n"
                               "    <trackHistory>true</trackHistory>\n    <type/>\n")},
    };
    for (const auto& c : cases) {
        auto merged = merge_field_tracking(c.target, c.track_history, c.track_feed_history);
        ASSERT_TRUE(merged.has_value()) << c.name << ": " << merged.error();
        EXPECT_EQ(*merged, c.expected) << c.name;
        // This compares the whole expected objects, so any failure text must agree as well.
        EXPECT_EQ(merged, merge_reading_each_time(c.target, c.track_history, c.track_feed_history))
            << c.name;
    }
}

TEST(MergeFieldTracking, WritesNewElementsUnderTheRootsMetadataPrefix) {
    // Unprefixed elements would fall outside the namespace and the target would ignore them.
    const std::string target =
        "<md:CustomField xmlns=\"urn:other\" xmlns:md=\"http://soap.sforce.com/2006/04/metadata\">"
        "\n    <md:trackHistory>false</md:trackHistory>\n    <md:type>Text</md:type>\n"
        "</md:CustomField>\n";
    auto merged = merge_field_tracking(target, true, true);
    ASSERT_TRUE(merged.has_value()) << merged.error();
    EXPECT_EQ(*merged,
              "<md:CustomField xmlns=\"urn:other\" xmlns:md=\"http://soap.sforce.com/2006/04/"
              "metadata\">\n    <md:trackFeedHistory>true</md:trackFeedHistory>\n"
              "    <md:trackHistory>true</md:trackHistory>\n    <md:type>Text</md:type>\n"
              "</md:CustomField>\n");
    // Merging the result again with the same values must give identical bytes. This shows the new
    // elements were written under md: and are found on the second read.
    EXPECT_EQ(merge_field_tracking(*merged, true, true), *merged);
}

TEST(MergeFieldTracking, KeepsLeadingMarksAndPassesOverADoctype) {
    // Two leading marks, both counted by byte_order_marks_size and put back unchanged in front of
    // the result.
    const std::string marks = "\xef\xbb\xbf\xef\xbb\xbf";
    // The entity would expand into a start tag, but the reader never expands entities. &x;
    // therefore stays inside trackHistory, and that element is replaced whole.
    const std::string doctype = "<!DOCTYPE CustomField [<!ENTITY x \"<trackHistory>\">]>\n";
    const std::string target =
        marks + doctype + tracking_merger_field("\n    <trackHistory>&x;</trackHistory>\n");
    auto merged = merge_field_tracking(target, true, false);
    ASSERT_TRUE(merged.has_value()) << merged.error();
    EXPECT_EQ(*merged,
              marks + doctype +
                  tracking_merger_field("\n    <trackFeedHistory>false</trackFeedHistory>\n"
                                        "    <trackHistory>true</trackHistory>\n"));
}

TEST(MergeFieldTracking, Failures) {
    struct Case {
        std::string target;
        std::string_view expected;
    };
    // substr(39) drops the 39-byte XML declaration and its line feed, leaving only the root start
    // tag, which opens a second root after the first closes.
    const Case cases[] = {
        {std::string(head) + "\n    <type>Text</type>\n",
         "the field document has no closing root element"},
        {"<CustomField xmlns=\"http://soap.sforce.com/2006/04/metadata\"/>",
         "the field document has no closing root element"},
        {"", "the field document has no closing root element"},
        // A second root would take the flags again on every merge.
        {std::string(head) + "<type>Text</type></CustomField>" + std::string(head).substr(39) +
             "<trackHistory>false</trackHistory></CustomField>",
         "the field document has more than one root element"},
        {std::string(head) + "</CustomField><CustomField/>",
         "the field document has more than one root element"},
    };
    for (const auto& c : cases) {
        auto merged = merge_field_tracking(c.target, true, true);
        ASSERT_FALSE(merged.has_value()) << c.target;
        EXPECT_EQ(merged.error(), c.expected);
    }
    // The reader's own texts; never an abort, never text.
    for (const std::string& target :
         {tracking_merger_field("<type>Text</typo>"), std::string("</CustomField>"),
          tracking_merger_field("<x:type>T</x:type>"), tracking_merger_field("<type>\xc3</type>"),
          tracking_merger_field(std::string("<type>\0</type>", 14))}) {
        // These inputs fail inside the reader or the text check, so only the failure is checked,
        // not its wording.
        auto merged = merge_field_tracking(target, true, true);
        EXPECT_FALSE(merged.has_value()) << target;
    }
}

// <b/> lies at depth 2, the comment is skipped, and o:d and e are in other namespaces, so only a
// and c are listed.
TEST(ListFieldChildren, RecordsMetadataChildrenAndTheRootEnd) {
    const std::string text = tracking_merger_field(
        "<a>1<b/></a><c/><!-- x --><o:d xmlns:o=\"urn:o\"/><e xmlns=\"urn:e\">2</e>");
    auto listed = list_field_children(text);
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_EQ(listed->children.size(), 2u);
    EXPECT_EQ(listed->children[0].name, "a");
    EXPECT_EQ(
        text.substr(listed->children[0].start, listed->children[0].end - listed->children[0].start),
        "<a>1<b/></a>");
    EXPECT_EQ(listed->children[1].name, "c");
    // root_close points at the '<' of the root's end tag.
    EXPECT_EQ(text.substr(listed->root_close), "</CustomField>\n");
}

// The real project's field documents, every version of them in its history, as stored and with
// CR LF line ends.
struct SampleField {
    std::string label;
    std::string text;
};

// Empty lines are dropped, so the trailing line feed of the command output yields no empty path or
// commit.
std::vector<std::string> lines_of(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

std::string to_crlf(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

// Each text is labelled with the first eight characters of its commit hash and its path, and is
// added once as stored and once converted to CR LF.
std::vector<SampleField> sample_fields(const testing::SampleClone& clone) {
    std::vector<SampleField> fields;
    for (const auto& path : lines_of(clone.git({"ls-files", "--", "*.field-meta.xml"}))) {
        for (const auto& commit :
             lines_of(clone.git({"log", "--diff-filter=AM", "--format=%H", "--", path}))) {
            std::string text = clone.git({"show", commit + ":" + path});
            fields.push_back({commit.substr(0, 8) + ":" + path + " (LF)", text});
            fields.push_back({commit.substr(0, 8) + ":" + path + " (CR LF)", to_crlf(text)});
        }
    }
    return fields;
}

// The bytes of `before` that `after` changed: [prefix, before.size() - suffix).
std::pair<std::size_t, std::size_t> changed_range(std::string_view before, std::string_view after) {
    std::size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    std::size_t suffix = 0;
    // The suffix is bounded by what is left after the prefix, so the two never overlap. For
    // example, "abc" against "abXc" gives a prefix of 2 and a suffix of 1, hence the range [2, 2):
    // a pure insertion yields an empty range.
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    return {prefix, before.size() - suffix};
}

// Only the unprefixed true/false form counts. An empty-element, prefixed or padded form does not,
// so such targets get the insertion-only check instead of the identity check.
bool has_canonical_element(std::string_view text, std::string_view element) {
    for (const char* value : {"true", "false"}) {
        if (text.find(fmt::format("<{0}>{1}</{0}>", element, value)) != std::string_view::npos)
            return true;
    }
    return false;
}

TEST(MergeFieldTrackingOnSample, OwnValuesKeepTheBytesAndAFlipChangesOnlyItsElement) {
    WRENFOLD_REQUIRE_SAMPLE();
    testing::SampleClone clone;
    ASSERT_TRUE(clone.available());
    const auto fields = sample_fields(clone);
    ASSERT_GT(fields.size(), 40u);
    for (const auto& [label, text] : fields) {
        SCOPED_TRACE(label);
        const auto flags = read_field_tracking_flags(text, label);
        auto merged = merge_field_tracking(text, flags.track_history, flags.track_feed_history);
        ASSERT_TRUE(merged.has_value()) << merged.error();
        for (const bool history : {false, true}) {
            for (const bool feed : {false, true}) {
                // All four flag combinations must match the reference that reads the text again
                // before each change.
                EXPECT_EQ(merge_field_tracking(text, history, feed),
                          merge_reading_each_time(text, history, feed));
            }
        }
        if (has_canonical_element(text, "trackHistory") &&
            has_canonical_element(text, "trackFeedHistory")) {
            // Both elements already hold the field's own values in canonical form, so both are
            // replaced with identical bytes.
            EXPECT_EQ(*merged, text);
        } else {
            // Only the missing elements were inserted, at one place.
            const auto [start, end] = changed_range(text, *merged);
            // An empty changed range means nothing of the original text was removed or altered,
            // only inserted at one position.
            EXPECT_EQ(start, end);
        }
        // Merging the merged text again must leave it unchanged.
        EXPECT_EQ(merge_field_tracking(*merged, flags.track_history, flags.track_feed_history),
                  *merged);
        if (text.find("\r\n") != std::string::npos) {
            EXPECT_EQ(to_crlf(*merged), *merged); // inserted line breaks are CR LF
        }

        // Only trackHistory is flipped. Reading the flags back must show trackHistory changed and
        // trackFeedHistory kept.
        auto flipped = merge_field_tracking(text, !flags.track_history, flags.track_feed_history);
        ASSERT_TRUE(flipped.has_value()) << flipped.error();
        const auto after = read_field_tracking_flags(*flipped, label);
        EXPECT_EQ(after.track_history, !flags.track_history);
        EXPECT_EQ(after.track_feed_history, flags.track_feed_history);
        const auto children = list_field_children(text);
        ASSERT_TRUE(children.has_value());
        const auto own = std::ranges::find(children->children, "trackHistory", &FieldChild::name);
        const auto [start, end] = changed_range(text, *flipped);
        // With trackHistory present and trackFeedHistory canonical, the only differing bytes lie
        // inside the old trackHistory element. With trackHistory missing, the flip may only
        // insert. The remaining combination is not checked here.
        if (own != children->children.end() && has_canonical_element(text, "trackFeedHistory")) {
            EXPECT_GE(start, own->start);
            EXPECT_LE(end, own->end);
        } else if (own == children->children.end()) {
            EXPECT_EQ(start, end);
        }
    }
}

} // namespace
} // namespace wrenfold::merging
