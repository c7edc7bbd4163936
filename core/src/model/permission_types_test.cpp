/*
 * Checks the wire words of three permission enums. Each word parses only in its exact written
 * form, and each name round-trips through its parse. An out-of-range value given to a name
 * function throws Abort. The reference-kind table also pins each kind's numeric value to its row's
 * position, because that order sorts reference maps and sets.
 */
#include "model/permission_types.h"

#include <gtest/gtest.h>

#include "abort.h"

namespace wrenfold {
namespace {

TEST(PermissionReferenceKind, NamesParseExactlyAndRoundTrip) {
    using Kind = PermissionReferenceKind;
    const std::pair<std::string_view, Kind> names[] = {
        {"field", Kind::Field},
        {"object", Kind::Object},
        {"apexClass", Kind::ApexClass},
        {"apexPage", Kind::ApexPage},
        {"tab", Kind::Tab},
        {"recordType", Kind::RecordType},
        {"layout", Kind::Layout},
        {"application", Kind::Application},
        {"customPermission", Kind::CustomPermission},
        {"flow", Kind::Flow},
        {"customMetadataType", Kind::CustomMetadataType},
        {"customSetting", Kind::CustomSetting},
    };
    // Starts at zero and rises by one per row, so a kind that is inserted or reordered in the enum
    // fails with the row's name beside it.
    std::uint8_t expected_value = 0;
    for (const auto& [name, kind] : names) {
        EXPECT_EQ(static_cast<std::uint8_t>(kind), expected_value++) << name;
        EXPECT_EQ(parse_permission_reference_kind(name), kind) << name;
        EXPECT_EQ(permission_reference_kind_wire_name(kind), name);
    }
    // The names come from the target's deploy errors and are matched as they stand.
    for (const std::string_view other : {"", "Field", "field ", " field", "apexclass", "fields",
                                         "CustomField", "userPermission"}) {
        // The refused words include case changes, a leading or trailing blank, a plural and names
        // that are no kind at all; each must give nullopt, never a nearest match.
        EXPECT_EQ(parse_permission_reference_kind(other), std::nullopt) << '"' << other << '"';
    }
}

TEST(FlsMode, WireWordsRoundTripAndUnknownWordsAreRefused) {
    const std::pair<std::string_view, FlsMode> words[] = {
        {"NONE", FlsMode::None},
        {"ADDITIVE", FlsMode::Additive},
        {"ALL", FlsMode::All},
    };
    for (const auto& [word, mode] : words) {
        EXPECT_EQ(fls_mode_wire_name(mode), word);
        EXPECT_EQ(fls_mode_from_wire(word), mode) << word;
        // Naming the parsed mode again closes the loop: the name of a parsed word is that same
        // word.
        EXPECT_EQ(fls_mode_wire_name(*fls_mode_from_wire(word)), word);
    }
    for (const std::string_view other : {"", "none", "Additive", "ALL ", " ALL", "BEST_EFFORT"}) {
        EXPECT_EQ(fls_mode_from_wire(other), std::nullopt) << '"' << other << '"';
    }
    // kFlsModeCount is one past the last mode, so the cast makes a value no enumerator has; naming
    // it must throw Abort rather than return some text.
    EXPECT_THROW((void)fls_mode_wire_name(static_cast<FlsMode>(kFlsModeCount)), Abort);
}

TEST(PermissionContainerKind, WireWordsRoundTripAndUnknownWordsAreRefused) {
    using Kind = PermissionContainerKind;
    const std::pair<std::string_view, Kind> words[] = {
        {"PERMISSION_SET", Kind::PermissionSet},
        {"PROFILE", Kind::Profile},
    };
    for (const auto& [word, kind] : words) {
        EXPECT_EQ(permission_container_kind_from_wire(word), kind) << word;
        EXPECT_EQ(permission_container_kind_wire_name(*permission_container_kind_from_wire(word)),
                  word);
    }
    for (const std::string_view other : {"", "profile", "PermissionSet", "PROFILE ", "GROUP"}) {
        EXPECT_EQ(permission_container_kind_from_wire(other), std::nullopt) << '"' << other << '"';
    }
    EXPECT_EQ(container_kind_of(true), Kind::Profile);
    EXPECT_EQ(container_kind_of(false), Kind::PermissionSet);
    // The same rule for container kinds: the count is one past Profile, so naming it must throw
    // Abort.
    EXPECT_THROW(
        (void)permission_container_kind_wire_name(static_cast<Kind>(kPermissionContainerKindCount)),
        Abort);
}

// Pins both name sets side by side, since the diagnostic names differ from the wire words in case
// and underscores and the two functions must not be swapped.
TEST(PermissionContainerKind, WireAndDiagnosticNames) {
    EXPECT_EQ(permission_container_kind_wire_name(PermissionContainerKind::PermissionSet),
              "PERMISSION_SET");
    EXPECT_EQ(permission_container_kind_wire_name(PermissionContainerKind::Profile), "PROFILE");
    EXPECT_EQ(debug_text(PermissionContainerKind::PermissionSet), "PermissionSet");
    EXPECT_EQ(debug_text(PermissionContainerKind::Profile), "Profile");
}

} // namespace
} // namespace wrenfold
