/*
 * Checks match_permission_containers and group_container_entries. describe flattens each result
 * into one text line per entry: matched first, then to-create, then skipped. One vector comparison
 * therefore checks the content, the status and the order inside each list. The table cases cover
 * every fixed note, empty input, kind mismatches, names differing only in case, duplicate names on
 * either side, namespace prefixes and unretrievable containers. Separate tests check what a
 * matched entry carries, that shuffled inputs give the same result, and how entries are grouped.
 */
#include "metadata/permissions/permission_container_matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace wrenfold {
namespace {

using Kind = PermissionContainerKind;
using Status = PermissionOutcomeStatus;

// Makes each label the API name plus " label", so an output line shows whether a result carries
// the source's or the target's label. The licence is left empty, the prefix defaults to none and
// retrievable defaults to true. `name` is copied rather than moved into api_name because the label
// is built from it next.
PermissionContainerEntry
permission_container_matching_entry(std::string id, std::string name, Kind kind,
                                    std::optional<std::string> prefix = std::nullopt,
                                    bool retrievable = true) {
    return PermissionContainerEntry{.id = std::move(id),
                                    .api_name = name,
                                    .label = name + " label",
                                    .namespace_prefix = std::move(prefix),
                                    .license = std::nullopt,
                                    .kind = kind,
                                    .retrievable = retrievable};
}

// One line per result: "matched id name label", "create id name", "skip id label: note status".
std::vector<std::string> describe(const PermissionContainerMatches& matches) {
    std::vector<std::string> lines;
    // Each matched result also asserts that both keys equal the key rebuilt from the entry's kind
    // and API name, so a pairing across different names or kinds fails the test.
    for (const auto& m : matches.matched) {
        lines.push_back("matched " + m.entry.id + " " + m.entry.api_name + " " + m.entry.label);
        EXPECT_EQ(m.source_key, m.target_key);
        EXPECT_EQ(m.source_key, PermissionComponentKey(m.entry.kind, m.entry.api_name));
    }
    for (const auto& c : matches.to_create) {
        lines.push_back("create " + c.id + " " + c.api_name);
    }
    // Any status other than Failed prints as SKIPPED, so the duplicate-name cases are the only
    // ones expected to show FAILED.
    for (const auto& s : matches.skipped) {
        lines.push_back("skip " + s.entry.id + " " + s.entry.label + ": " + std::string(s.note) +
                        (s.status == Status::Failed ? " FAILED" : " SKIPPED"));
    }
    // Lines come out grouped by list, so the tests check the order within each list but not any
    // interleaving between them.
    return lines;
}

// Expected lines are listed in full, so an extra, missing or reordered result fails the case, not
// just a wrong one.
TEST(PermissionContainerMatching, SortsEveryContainerIntoOneResult) {
    struct Case {
        const char* what;
        std::vector<PermissionContainerEntry> source;
        std::vector<PermissionContainerEntry> target;
        std::vector<std::string> expected;
    };
    // A source-only PermissionSet goes to to_create, while a source-only Profile is skipped with
    // the Profile note. A target-only container gets the target-preserved note. Duplicate names
    // fail in Id order, so s1 comes before s9 though s9 is given first, and the other side's entry
    // gets no row at all. Different prefixes print in prefix order, so acme (the target) comes
    // before zeta (the source). A prefix of only white space counts as no namespace.
    const Case cases[] = {
        {"empty", {}, {}, {}},
        {"one of each kind of outcome",
         {permission_container_matching_entry("s1", "Sales", Kind::PermissionSet),
          permission_container_matching_entry("s2", "Admin", Kind::Profile),
          permission_container_matching_entry("s3", "Both", Kind::PermissionSet)},
         {permission_container_matching_entry("t1", "Support", Kind::Profile),
          permission_container_matching_entry("t3", "Both", Kind::PermissionSet)},
         {"matched s3 Both Both label", "create s1 Sales",
          "skip s2 Admin label: Matching target Profile was not found; Profiles are not created. "
          "SKIPPED",
          "skip t1 Support label: Matching source permission container was not found; target "
          "access was preserved. SKIPPED"}},
        {"names differing in case never match but sit together",
         {permission_container_matching_entry("s", "Admin", Kind::Profile)},
         {permission_container_matching_entry("t", "admin", Kind::Profile),
          permission_container_matching_entry("u", "Zed", Kind::Profile)},
         {"skip s Admin label: Matching target Profile was not found; Profiles are not created. "
          "SKIPPED",
          "skip t admin label: Matching source permission container was not found; target "
          "access was preserved. SKIPPED",
          "skip u Zed label: Matching source permission container was not found; target access "
          "was preserved. SKIPPED"}},
        {"a permission set never matches a profile of its name",
         {permission_container_matching_entry("s", "X", Kind::PermissionSet)},
         {permission_container_matching_entry("t", "X", Kind::Profile)},
         {"create s X",
          "skip t X label: Matching source permission container was not found; target access "
          "was preserved. SKIPPED"}},
        {"two source entries of one name fail in Id order; the target gets no row",
         {permission_container_matching_entry("s9", "Dup", Kind::PermissionSet),
          permission_container_matching_entry("s1", "Dup", Kind::PermissionSet)},
         {permission_container_matching_entry("t", "Dup", Kind::PermissionSet)},
         {"skip s1 Dup label: Ambiguous source permission container API name. FAILED",
          "skip s9 Dup label: Ambiguous source permission container API name. FAILED"}},
        {"two target entries fail; the source gets no row",
         {permission_container_matching_entry("s", "Dup", Kind::Profile)},
         {permission_container_matching_entry("t2", "Dup", Kind::Profile),
          permission_container_matching_entry("t1", "Dup", Kind::Profile)},
         {"skip t1 Dup label: Ambiguous target permission container API name. FAILED",
          "skip t2 Dup label: Ambiguous target permission container API name. FAILED"}},
        {"one prefix on both sides gives one note carrying the source",
         {permission_container_matching_entry("s", "N", Kind::PermissionSet, "acme")},
         {permission_container_matching_entry("t", "N", Kind::PermissionSet, "acme")},
         {"skip s N label: Namespaced permission container is not copied. SKIPPED"}},
        {"different prefixes give one note each in prefix order",
         {permission_container_matching_entry("s", "N", Kind::PermissionSet, "zeta")},
         {permission_container_matching_entry("t", "N", Kind::PermissionSet, "acme")},
         {"skip t N label: Namespaced permission container is not copied. SKIPPED",
          "skip s N label: Namespaced permission container is not copied. SKIPPED"}},
        {"a blank prefix is no namespace",
         {permission_container_matching_entry("s", "N", Kind::PermissionSet, " \t")},
         {permission_container_matching_entry("t", "N", Kind::PermissionSet, "")},
         {"matched s N N label"}},
        {"a namespaced source beside a plain target",
         {permission_container_matching_entry("s", "N", Kind::PermissionSet, "acme")},
         {permission_container_matching_entry("t", "N", Kind::PermissionSet)},
         {"skip s N label: Namespaced permission container is not copied. SKIPPED",
          "skip t N label: Matching source permission container was not found; target access "
          "was preserved. SKIPPED"}},
        {"a target that cannot be retrieved: the source entry with the target's label",
         {permission_container_matching_entry("s", "R", Kind::Profile)},
         {[] {
             // The target is unretrievable and given its own label, so the expected line shows the
             // source id s with "Target label".
             auto t =
                 permission_container_matching_entry("t", "R", Kind::Profile, std::nullopt, false);
             t.label = "Target label";
             return t;
         }()},
         {"skip s Target label: Permission container is not retrievable and was not copied. "
          "SKIPPED"}},
        {"a source-only permission set that cannot be retrieved is not created",
         {permission_container_matching_entry("s", "R", Kind::PermissionSet, std::nullopt, false)},
         {},
         {"skip s R label: Permission container is not retrievable and was not copied. "
          "SKIPPED"}},
    };
    // c.what is streamed into the failure message, so a failing row names its case.
    for (const Case& c : cases) {
        EXPECT_EQ(describe(match_permission_containers(c.source, c.target)), c.expected) << c.what;
    }
}

// The source has an empty prefix, which still counts as no namespace, so the pair matches.
TEST(PermissionContainerMatching, MatchedEntryTakesTheSourceRecordAndTheTargetLabel) {
    auto source = permission_container_matching_entry("s", "Sales", Kind::PermissionSet, "", true);
    source.license = "Platform";
    auto target = permission_container_matching_entry("t", "Sales", Kind::PermissionSet);
    target.label = "Shown";
    target.license = "Other";
    // Brace-built vectors convert to the spans the function takes.
    const auto matches = match_permission_containers(std::vector{source}, std::vector{target});
    ASSERT_EQ(matches.matched.size(), 1U);
    PermissionContainerEntry expected = source;
    expected.label = "Shown";
    // The whole struct is compared, so taking any field other than the label from the target
    // fails, such as licence "Other" in place of "Platform".
    EXPECT_EQ(matches.matched[0].entry, expected);
}

// Builds 40 entries on each side with mixed names, kinds, prefixes and retrievability. It takes
// the unshuffled result as the baseline, then shuffles both sides five times.
TEST(PermissionContainerMatching, InputOrderDoesNotChangeTheResult) {
    std::vector<PermissionContainerEntry> source;
    std::vector<PermissionContainerEntry> target;
    for (int i = 0; i < 40; ++i) {
        // "b" when i is a multiple of 3, else "B", then i % 7. For example, i = 0 gives "b0" and i
        // = 7 gives "B0", so names differ only in case. i = 21 also gives "b0", which makes a
        // duplicate.
        const std::string name = (i % 3 == 0 ? "b" : "B") + std::to_string(i % 7);
        // Even i gives a Profile, every fifth i gets prefix "p" plus i % 4, and i = 0, 11, 22 and
        // 33 are unretrievable.
        source.push_back(permission_container_matching_entry(
            "s" + std::to_string(i), name, i % 2 == 0 ? Kind::Profile : Kind::PermissionSet,
            i % 5 == 0 ? std::optional<std::string>("p" + std::to_string(i % 4)) : std::nullopt,
            i % 11 != 0));
        // Every fourth target name gains an "x" and so can never match. Target kind follows i % 3,
        // not parity, so many same-name pairs differ in kind.
        target.push_back(permission_container_matching_entry(
            "t" + std::to_string(i), name + (i % 4 == 0 ? "x" : ""),
            i % 3 == 0 ? Kind::Profile : Kind::PermissionSet));
    }
    const auto expected = describe(match_permission_containers(source, target));
    // A fixed seed keeps the shuffled orders the same from run to run.
    std::mt19937 random(7);
    for (int round = 0; round < 5; ++round) {
        std::ranges::shuffle(source, random);
        std::ranges::shuffle(target, random);
        EXPECT_EQ(describe(match_permission_containers(source, target)), expected);
    }
}

// Profile "A", Profile "a" and PermissionSet "A" form three separate groups. Entries 1 and 4 share
// a group and keep input order even though entry 3 sits between them.
TEST(PermissionContainerMatching, GroupsByKindAndExactName) {
    const std::vector<PermissionContainerEntry> entries = {
        permission_container_matching_entry("1", "A", Kind::Profile),
        permission_container_matching_entry("2", "a", Kind::Profile),
        permission_container_matching_entry("3", "A", Kind::PermissionSet),
        permission_container_matching_entry("4", "A", Kind::Profile)};
    const auto groups = group_container_entries(entries);
    EXPECT_EQ(groups.size(), 3U);
    const auto& admins = groups.at(ContainerGroupKey{Kind::Profile, "A"});
    ASSERT_EQ(admins.size(), 2U);
    EXPECT_EQ(admins[0].id, "1");
    EXPECT_EQ(admins[1].id, "4");
}

} // namespace
} // namespace wrenfold
