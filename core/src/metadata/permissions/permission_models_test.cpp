/*
 * Pins down the shared permission vocabulary with GoogleTest. Keys keep names byte for byte, abort
 * on blank names and sort by kind, then by name bytes. The section table finds rows only by an
 * exact element name. Errors render fixed texts. Key collection keeps input order for rows and map
 * order for maps. A blank-name fault shows up here as a thrown Abort.
 */
#include "metadata/permissions/permission_models.h"

#include <gtest/gtest.h>

#include <set>

#include "abort.h"

namespace wrenfold {
namespace {

using Kind = PermissionContainerKind;

// The leading space stays in the name, so " Admin" and "Admin" are different keys; anything that
// wants trimmed names must trim before building the key.
TEST(PermissionComponentKey, KeepsTheNameAsGivenAndRefusesBlankNames) {
    const PermissionComponentKey spaced(Kind::Profile, " Admin");
    EXPECT_EQ(spaced.full_name(), " Admin");
    EXPECT_NE(spaced, PermissionComponentKey(Kind::Profile, "Admin"));

    // The candidates mix the empty string, ASCII white space and multi-byte sequences, and each
    // one must abort; streaming `blank` into the failure labels which one slipped through.
    for (const std::string blank : {"", " ", "\t\r\n", "\xc2\xa0", "\xe3\x80\x80 "}) {
        EXPECT_THROW(PermissionComponentKey(Kind::PermissionSet, blank), Abort) << blank;
    }
}

TEST(PermissionComponentKey, OrdersByKindThenNameBytes) {
    // The repeated {Profile, "Admin"} collapses in the set, so six initializers give five keys.
    const std::set<PermissionComponentKey> keys = {
        {Kind::Profile, "Admin"},      {Kind::Profile, "admin"},
        {Kind::PermissionSet, "Zeta"}, {Kind::PermissionSet, "Sales"},
        {Kind::PermissionSet, "Sale"}, {Kind::Profile, "Admin"},
    };
    // "Sale" sorts before "Sales" as its prefix, and "Admin" before "admin" because upper-case
    // bytes are smaller; every permission set precedes every profile.
    const std::vector<PermissionComponentKey> expected = {
        {Kind::PermissionSet, "Sale"}, {Kind::PermissionSet, "Sales"},
        {Kind::PermissionSet, "Zeta"}, {Kind::Profile, "Admin"},
        {Kind::Profile, "admin"},
    };
    EXPECT_EQ(std::vector(keys.begin(), keys.end()), expected);
}

TEST(PermissionMergeKey, FindsRowsByExactSectionName) {
    // The wrongly cased "FieldPermissions", a section with no row ("userPermissions") and the
    // empty name must all give null.
    const std::pair<std::string_view, std::optional<PermissionSubjectKind>> cases[] = {
        {"fieldPermissions", PermissionSubjectKind::Field},
        {"objectPermissions", PermissionSubjectKind::Object},
        {"classAccesses", PermissionSubjectKind::ApexClass},
        {"pageAccesses", PermissionSubjectKind::ApexPage},
        {"tabSettings", PermissionSubjectKind::Tab},
        {"tabVisibilities", PermissionSubjectKind::Tab},
        {"recordTypeVisibilities", PermissionSubjectKind::RecordType},
        {"FieldPermissions", std::nullopt},
        {"userPermissions", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, kind] : cases) {
        const PermissionMergeKey* row = find_permission_merge_key(name);
        ASSERT_EQ(row != nullptr, kind.has_value()) << name;
        if (row != nullptr) {
            EXPECT_EQ(row->subject_kind, *kind) << name;
            // Compared by address: the finder must hand back a pointer into the same table that
            // permission_merge_key_for reads, not a copy.
            EXPECT_EQ(&permission_merge_key_for(*kind), row);
        }
    }
    const PermissionMergeKey& tab = permission_merge_key_for(PermissionSubjectKind::Tab);
    EXPECT_EQ(tab.section_for(Kind::Profile), "tabVisibilities");
    EXPECT_EQ(tab.section_for(Kind::PermissionSet), "tabSettings");
    EXPECT_EQ(tab.key_child, "tab");
    // Seven names resolve, but there are only six rows, because the tab row answers to two section
    // names.
    EXPECT_EQ(permission_merge_keys().size(), 6U);
}

TEST(PermissionTransferError, Texts) {
    EXPECT_EQ(PermissionTransferError::no_transfer_mode().text(),
              "FLS mode does not transfer field-level security");
    EXPECT_EQ(PermissionTransferError::identity_mismatch().text(),
              "Source and target permission components must share one identity");
    // Message text passes through unchanged, even when it is empty.
    EXPECT_EQ(PermissionTransferError::message("").text(), "");
    EXPECT_EQ(PermissionTransferError::message("boom").text(), "boom");
}

TEST(PermissionKeys, CollectedFromRowsAndMapsInOrder) {
    const auto row = [](std::string name, Kind kind) {
        PermissionContainerEntry entry;
        entry.id = "id-" + name;
        entry.api_name = std::move(name);
        entry.kind = kind;
        return entry;
    };
    const std::vector<PermissionContainerEntry> rows = {
        row("B", Kind::Profile), row("A", Kind::PermissionSet), row("B", Kind::Profile)};
    const std::vector<PermissionComponentKey> keys = {
        {Kind::Profile, "B"}, {Kind::PermissionSet, "A"}, {Kind::Profile, "B"}};
    EXPECT_EQ(collect_permission_keys_from_rows(rows), keys);

    std::map<std::pair<Kind, std::string>, std::string> texts = {{{Kind::Profile, "P"}, "p"},
                                                                 {{Kind::PermissionSet, "S"}, "s"}};
    const auto pairs = collect_permission_keys_from_map(std::move(texts));
    ASSERT_EQ(pairs.size(), 2U);
    // The map orders by (kind, name), so the permission set "S" comes first although it was
    // written second.
    EXPECT_EQ(pairs[0].first, PermissionComponentKey(Kind::PermissionSet, "S"));
    EXPECT_EQ(pairs[0].second, "s");
    EXPECT_EQ(pairs[1].first, PermissionComponentKey(Kind::Profile, "P"));

    // A blank API name aborts here too, because collection builds a key per row.
    const std::vector<PermissionContainerEntry> blank = {row(" ", Kind::Profile)};
    EXPECT_THROW(collect_permission_keys_from_rows(blank), Abort);
}

TEST(PermissionContainerKind, FolderAndSuffix) {
    EXPECT_EQ(permission_container_folder(Kind::PermissionSet), "permissionsets");
    EXPECT_EQ(permission_container_folder(Kind::Profile), "profiles");
    EXPECT_EQ(permission_container_file_suffix(Kind::PermissionSet), ".permissionset-meta.xml");
    EXPECT_EQ(permission_container_file_suffix(Kind::Profile), ".profile-meta.xml");
}

} // namespace
} // namespace wrenfold
