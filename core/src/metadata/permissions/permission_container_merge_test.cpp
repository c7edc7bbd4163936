/*
 * Tests the permission merge helpers against small documents built in memory or written to a
 * scratch folder. The first test shows which source containers are created, skipped or left
 * unchanged, and pins the exact text of a created set. The second lists the failure texts that end
 * the whole merge and the cases where mode None never triggers. A recording lookup checks the
 * order in which licences are taken and that the lookup runs at most once. The last test reads one
 * file and checks its refusals.
 */
#include "metadata/permissions/permission_container_merge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/scratch_folder.h"

namespace wrenfold {
namespace {

using Kind = PermissionContainerKind;

constexpr std::string_view kNamespace = "http://soap.sforce.com/2006/04/metadata";

// Picks the root element by kind, so passing the other kind yields a document whose root disagrees
// with its key.
std::string permission_container_merge_document(Kind kind, std::string_view body) {
    const std::string root = kind == Kind::Profile ? "Profile" : "PermissionSet";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " xmlns=\"" +
           std::string(kNamespace) + "\">\n" + std::string(body) + "\n</" + root + ">\n";
}

// Only the editable flag varies; readable is always true.
std::string field_entry(std::string_view field, bool editable) {
    return "    <fieldPermissions>\n        <editable>" + std::string(editable ? "true" : "false") +
           "</editable>\n        <field>" + std::string(field) +
           "</field>\n        <readable>true</readable>\n    </fieldPermissions>";
}

// Selects only Account.Name, the one field every test document grants.
PermissionSelection account_name_selection() {
    PermissionSelection selection;
    CustomFieldDefinition definition;
    definition.object_name = "Account";
    definition.field_name = "Name";
    selection.fields.emplace(FieldKey{"Account", "Name"}, definition);
    return selection;
}

TEST(PermissionContainerMerge, CreatesMissingPermissionSetsButNeverProfiles) {
    const PermissionComponentKey new_set(Kind::PermissionSet, "Fresh");
    const PermissionComponentKey missing_profile(Kind::Profile, "Missing");
    const PermissionComponentKey packaged(Kind::PermissionSet, "ns__Packaged");
    const PermissionComponentKey same(Kind::Profile, "Same");
    // Fresh is a set the target lacks. Missing is a Profile the target lacks. ns__Packaged holds
    // "__". Same is a Profile whose target already grants the same.
    const PermissionDocumentTexts source = {
        {new_set, permission_container_merge_document(
                      Kind::PermissionSet, "    <description>Fresh &amp; new</description>\n"
                                           "    <label>Fresh</label>\n" +
                                               field_entry("Account.Name", true))},
        {missing_profile,
         permission_container_merge_document(Kind::Profile, field_entry("Account.Name", true))},
        {packaged, permission_container_merge_document(Kind::PermissionSet,
                                                       field_entry("Account.Name", true))},
        {same,
         permission_container_merge_document(Kind::Profile, field_entry("Account.Name", true))},
    };
    // TargetOnly is not XML, yet nothing fails. The merge visits only source keys.
    const PermissionDocumentTexts target = {
        {packaged, permission_container_merge_document(Kind::PermissionSet, "")},
        {same,
         permission_container_merge_document(Kind::Profile, field_entry("Account.Name", true))},
        // Never visited: the source has no such container.
        {PermissionComponentKey(Kind::Profile, "TargetOnly"), "not even xml"},
    };
    const auto merged =
        merge_permission_documents(source, target, account_name_selection(), FlsMode::All);
    ASSERT_TRUE(merged) << merged.error();
    // Only Fresh changes. Missing is not created, ns__Packaged is skipped even though the target
    // has it, and Same already agrees.
    ASSERT_EQ(merged->size(), 1U);
    // Pins the exact bytes of a created set: the source's description and label are kept, and the
    // merged field grant is written just ahead of label.
    EXPECT_EQ(merged->at(new_set),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<PermissionSet xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
              "    <description>Fresh &amp; new</description>\n"
              "    \n"
              "    <fieldPermissions>\n"
              "        <editable>true</editable>\n"
              "        <field>Account.Name</field>\n"
              "        <readable>true</readable>\n"
              "    </fieldPermissions><label>Fresh</label>\n"
              "</PermissionSet>\n");
}

TEST(PermissionContainerMerge, FailuresEndTheWholeMerge) {
    const PermissionComponentKey first(Kind::PermissionSet, "A");
    const PermissionComponentKey second(Kind::Profile, "B");
    // A Profile granting Account.Name as readable but not editable.
    const std::string good =
        permission_container_merge_document(Kind::Profile, field_entry("Account.Name", false));
    struct Case {
        const char* what;
        PermissionDocumentTexts source;
        PermissionDocumentTexts target;
        FlsMode mode;
        std::string expected;
    };
    // In the first case the empty text under B has no root. In the third, a PermissionSet root
    // sits under a Profile key. In the fourth, x__Y is skipped, so the error comes from B.
    const Case cases[] = {
        {"a source without a root",
         {{first, permission_container_merge_document(Kind::PermissionSet, "")}, {second, ""}},
         {{second, good}},
         FlsMode::All,
         "permission metadata has no root element"},
        {"a source cut off inside its root",
         {{second, "<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\">" +
                       field_entry("Account.Name", true)}},
         {{second, good}},
         FlsMode::All,
         "permission metadata root is not closed"},
        {"a target the reader refuses",
         {{second, good}},
         {{second, permission_container_merge_document(Kind::PermissionSet, "")}},
         FlsMode::All,
         "Expected Profile metadata for Profile 'B'"},
        {"mode NONE at the first container that is not skipped",
         {{PermissionComponentKey(Kind::Profile, "x__Y"), good}, {second, good}},
         {{second, good}},
         FlsMode::None,
         "FLS mode does not transfer field-level security"},
    };
    for (const Case& c : cases) {
        const auto merged =
            merge_permission_documents(c.source, c.target, account_name_selection(), c.mode);
        // ASSERT stops the loop at the first case that unexpectedly succeeds.
        ASSERT_FALSE(merged) << c.what;
        EXPECT_EQ(merged.error(), c.expected) << c.what;
    }

    // Every container skipped: NONE never comes into play.
    const auto skipped =
        merge_permission_documents({{PermissionComponentKey(Kind::Profile, "x__Y"), good},
                                    {PermissionComponentKey(Kind::Profile, "NotInTarget"), good}},
                                   {}, account_name_selection(), FlsMode::None);
    ASSERT_TRUE(skipped);
    EXPECT_TRUE(skipped->empty());

    // Grants that already agree change nothing.
    const auto unchanged = merge_permission_documents({{second, good}}, {{second, good}},
                                                      account_name_selection(), FlsMode::Additive);
    ASSERT_TRUE(unchanged);
    EXPECT_TRUE(unchanged->empty());
}

// Returns a fixed answer whatever keys it is given, and records the keys of each call.
class RecordingLookup final : public PermissionLicenseLookup {
public:
    explicit RecordingLookup(
        std::expected<PermissionLicenses, PermissionLicenseLookupFailure> answer)
        : answer_(std::move(answer)) {}

    std::expected<PermissionLicenses, PermissionLicenseLookupFailure>
    read_container_licenses(std::span<const PermissionComponentKey> keys,
                            const CancelCheck&) const override {
        calls.emplace_back(keys.begin(), keys.end());
        return answer_;
    }

    // Mutable because the overridden method is const.
    mutable std::vector<std::vector<PermissionComponentKey>> calls;

private:
    std::expected<PermissionLicenses, PermissionLicenseLookupFailure> answer_;
};

TEST(PermissionContainerMerge, LicensesComeFromRecordsThenDocumentsOrTheLookup) {
    // The id is built before `name` is moved into api_name.
    const auto record = [](std::string name, Kind kind, std::optional<std::string> license) {
        PermissionContainerEntry entry;
        entry.id = "id-" + name;
        entry.api_name = std::move(name);
        entry.kind = kind;
        entry.license = std::move(license);
        return entry;
    };
    // Spaced trims to "Sales Cloud", while Empty ends with no licence and is not pending.
    // FromDocument and NoLicense have no record licence, so both are pending.
    const std::vector<PermissionContainerEntry> records = {
        record("Spaced", Kind::PermissionSet, "  Sales Cloud  "),
        record("Empty", Kind::PermissionSet, " "),
        record("FromDocument", Kind::PermissionSet, std::nullopt),
        record("NoLicense", Kind::Profile, std::nullopt),
    };
    const PermissionComponentKey spaced(Kind::PermissionSet, "Spaced");
    const PermissionComponentKey from_document(Kind::PermissionSet, "FromDocument");
    const PermissionComponentKey no_license(Kind::Profile, "NoLicense");
    const NeverCancelled cancel;

    // FromDocument's licence element is padded with spaces and expected back trimmed. NoLicense's
    // document has no licence element.
    const PermissionDocumentTexts documents = {
        {from_document,
         permission_container_merge_document(Kind::PermissionSet, "<license> Platform </license>")},
        {no_license, permission_container_merge_document(Kind::Profile, "<custom>true</custom>")},
    };
    // The lookup is given alongside documents only to show it is never called.
    RecordingLookup unused(PermissionLicenses{});
    const auto with_documents = collect_permission_licenses(records, &documents, &unused, cancel);
    ASSERT_TRUE(with_documents);
    EXPECT_EQ(*with_documents,
              (PermissionLicenses{{spaced, "Sales Cloud"}, {from_document, "Platform"}}));
    EXPECT_TRUE(unused.calls.empty());

    // The lookup answers only NoLicense, so FromDocument stays without a licence.
    RecordingLookup lookup(PermissionLicenses{{no_license, "Salesforce"}});
    const auto looked_up = collect_permission_licenses(records, nullptr, &lookup, cancel);
    ASSERT_TRUE(looked_up);
    EXPECT_EQ(*looked_up,
              (PermissionLicenses{{spaced, "Sales Cloud"}, {no_license, "Salesforce"}}));
    ASSERT_EQ(lookup.calls.size(), 1U);
    // One call holding both pending keys in record order, without Empty.
    EXPECT_EQ(lookup.calls[0], (std::vector{from_document, no_license}));

    RecordingLookup failing(std::unexpected(PermissionLicenseLookupFailure{false, "boom"}));
    const auto failed = collect_permission_licenses(records, nullptr, &failing, cancel);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "boom");

    // With neither source, only the trimmed record licence remains.
    const auto alone = collect_permission_licenses(records, nullptr, nullptr, cancel);
    ASSERT_TRUE(alone);
    EXPECT_EQ(*alone, (PermissionLicenses{{spaced, "Sales Cloud"}}));
}

TEST(PermissionContainerMerge, ReadsOneFileStrictly) {
    platform::ScratchFolder folder;
    const PermissionComponentKey key(Kind::Profile, "Admin");
    // Writes bytes in binary mode and returns the path, so each failure row can create its own
    // file.
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return folder / name;
    };
    const auto good = write("good.xml", permission_container_merge_document(
                                            Kind::Profile, field_entry("Account.Name", true)));
    const auto read = read_permission_document_file(good, key);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->path, good);
    EXPECT_EQ(read->key, key);
    EXPECT_EQ(read->grants.size(), 1U);

    std::filesystem::create_symlink(good, folder / "link.xml");
    // The FIFO is made through the shell's mkfifo, so this test needs a POSIX shell.
    ASSERT_EQ(std::system(("mkfifo '" + (folder / "fifo.xml").string() + "'").c_str()), 0);
    // The link and the FIFO are refused by the no-follow read. The lone high byte in latin1.xml is
    // not valid UTF-8. cut.xml, empty.xml and set.xml reach the parser and fail on an unclosed
    // root, a missing root and the wrong root kind.
    const std::pair<std::filesystem::path, std::string> failures[] = {
        {folder / "absent.xml", "Could not read permission metadata: No such file or directory"},
        {folder / "link.xml", "Could not read permission metadata: "},
        {folder / "fifo.xml", "Could not read permission metadata: "},
        {write("latin1.xml", permission_container_merge_document(
                                 Kind::Profile, "<description>\xe9</description>")),
         "permission metadata is not valid UTF-8: "},
        {write("cut.xml", "<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\">"),
         "permission metadata root is not closed"},
        {write("empty.xml", ""), "permission metadata has no root element"},
        {write("set.xml", permission_container_merge_document(Kind::PermissionSet, "")),
         "Expected Profile metadata for Profile 'Admin'"},
    };
    for (const auto& [path, expected] : failures) {
        const auto failed = read_permission_document_file(path, key);
        ASSERT_FALSE(failed) << path;
        // Only the prefix is compared because the text after it comes from the system or the UTF-8
        // checker.
        EXPECT_TRUE(failed.error().starts_with(expected)) << failed.error();
    }
}

} // namespace
} // namespace wrenfold
