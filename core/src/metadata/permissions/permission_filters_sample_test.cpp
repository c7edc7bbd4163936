// The filters on a real permission set: what they cut must leave a document that the strict
// permission reader still reads, with exactly the cut grants gone.
#include "metadata/permissions/permission_reader.h"
#include "metadata/permissions/profile_reference_filter.h"
#include "metadata/permissions/user_permission_filter.h"
#include "support/sample_repository.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace wrenfold {
namespace {

// Reads the whole file as bytes; if it cannot be opened nothing is inserted and the result is
// empty, which the caller's emptiness assertion then reports.
std::string permission_filters_sample_read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream out;
    out << file.rdbuf();
    return out.str();
}

// Reads the sample's permission set strictly, cuts every field reference of one object with the
// profile reference filter, and checks the counts, the line difference and that a strict re-read
// gives the original grants minus the cut ones.
TEST(PermissionFiltersOnTheSample, CuttingOneKindLeavesExactlyThoseGrantsGone) {
    WRENFOLD_REQUIRE_SAMPLE();
    testing::SampleClone clone;
    ASSERT_TRUE(clone.available());
    const std::string text =
        permission_filters_sample_read_file(clone.root() / "force-app/main/default/permissionsets/"
                                                           "dreamhouse.permissionset-meta.xml");
    ASSERT_FALSE(text.empty());
    const PermissionComponentKey key(PermissionContainerKind::PermissionSet, "dreamhouse");
    auto before = read_permission_document(text, key, PermissionRootRule::Required);
    ASSERT_TRUE(before.has_value()) << before.error();

    auto listed = list_profile_references(text);
    ASSERT_TRUE(listed.has_value()) << listed.error();
    using Kind = PermissionReferenceKind;
    // These counts pin the sample's contents, so a change to the sample repository fails here
    // first.
    EXPECT_EQ(listed->at(Kind::Application), std::set<std::string>{"Dreamhouse"});
    EXPECT_EQ(listed->at(Kind::ApexClass).size(), 3u);
    EXPECT_EQ(listed->at(Kind::Object).size(), 2u);
    EXPECT_EQ(listed->at(Kind::Tab).size(), 5u);
    // Every field grant the reader sees is a listed field reference, and the other way round.
    std::set<std::string> field_grants;
    for (const auto& [subject, grant] : before->grants) {
        if (subject.kind == PermissionSubjectKind::Field)
            field_grants.insert(subject.object_name + "." + subject.name);
    }
    EXPECT_EQ(listed->at(Kind::Field), field_grants);
    // The sample grants no user permissions, so the user permission lister must succeed with an
    // empty set.
    EXPECT_EQ(list_user_permission_names(text).value(), std::set<std::string>{});

    // Cut the fields of one object.
    PermissionReferenceMap cut;
    for (const std::string& field : listed->at(Kind::Field)) {
        if (field.starts_with("Broker__c."))
            cut[Kind::Field].insert(field);
    }
    // Guards against a vacuous pass if the sample had no fields on that object.
    ASSERT_FALSE(cut[Kind::Field].empty());
    auto filtered = filter_profile_references(text, cut);
    ASSERT_TRUE(filtered.has_value()) << filtered.error();
    EXPECT_EQ(filtered->removed.size(), cut[Kind::Field].size());
    std::size_t total = 0;
    for (const auto& [kind, names] : *listed) {
        total += names.size();
    }
    // The total counts listed references of every kind, not just fields, so the kept count is that
    // total less only the cut names.
    EXPECT_EQ(filtered->total_references, total);
    EXPECT_EQ(filtered->kept_references, total - cut[Kind::Field].size());
    // Each cut block took its five whole lines and nothing else.
    const auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
    EXPECT_EQ(lines(text) - lines(filtered->text),
              static_cast<std::ptrdiff_t>(5 * cut[Kind::Field].size()));

    auto after = read_permission_document(filtered->text, key, PermissionRootRule::Required);
    ASSERT_TRUE(after.has_value()) << after.error();
    auto expected = before->grants;
    // The expectation comes from the first read, dropping only the field grants on the cut object.
    std::erase_if(expected, [](const auto& entry) {
        return entry.first.kind == PermissionSubjectKind::Field &&
               entry.first.object_name == "Broker__c";
    });
    EXPECT_EQ(after->grants, expected);
    // Confirms grants were really removed rather than both sides matching by being empty.
    EXPECT_LT(after->grants.size(), before->grants.size());
}

} // namespace
} // namespace wrenfold
