/*
 * Tests the name and path predicates declared in name_checks.h, mostly as tables that pair each
 * input with its expected answer. The path tables check both the plain and the Windows variant of
 * `check_safe_relative_path`, and the package-directory table checks
 * `normalize_package_directory`. Two tests generate their own inputs. One lists every short path
 * over characters that matter for escaping, then checks each accepted path against
 * `normalize_absolute_path` and a local model of Windows resolution. The other draws texts from a
 * fixed pseudo-random sequence and checks that normalisation gives its own result back. The
 * component-name tests look each type up by API type name and pass its descriptor.
 */
#include "domain/name_checks.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "domain/unicode_text.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold {
namespace {

// One row of the path table, holding the expected answer without the Windows rules and with them;
// a row with `plain` true and `windows` false, such as "ab:c", is refused only by the Windows
// rules.
struct NameChecksPathCase {
    std::string_view path;
    bool plain;   // accepted without the Windows rules
    bool windows; // accepted with them
};

TEST(SafeRelativePath, RefusesEveryPathThatLeavesTheFolderOrWindowsCannotHold) {
    // "COM0", "LPT0", "CONSOLE", "COM10", " con" and "my.con" are accepted under both rules, so
    // the device test needs the whole stem to match a reserved name; a prefix or a leading space
    // does not count.
    const NameChecksPathCase cases[] = {
        {"classes/Util.cls", true, true},
        {"objects/Account/fields/Rating__c.field-meta.xml", true, true},
        {"layouts/Account-Account Layout.layout-meta.xml", true, true},
        {"lwc/card/__tests__/card.test.js", true, true},
        {"caf\xC3\xA9.txt", true, true},
        // Leaving the folder or naming an absolute place.
        {"", false, false},
        {"a/../b", false, false},
        {"..", false, false},
        {"./a", false, false},
        {"a/.", false, false},
        {"a//b", false, false},
        {"a/", false, false},
        {"/a", false, false},
        {"C:a", false, false},
        {"c:b", false, false},
        {"a\\b", false, false},
        {"..\\b", false, false},
        {"a\tb", false, false},
        {"a\x7F", false, false},
        {"a\xC2\x85", false, false}, // U+0085, a C1 control
        {"a\xFF", false, false},     // not UTF-8
        // Names Windows cannot hold.
        {"ab:c", true, false},
        {"a|b", true, false},
        {"a<b", true, false},
        {"a>b", true, false},
        {"a\"b", true, false},
        {"a?b", true, false},
        {"a*b", true, false},
        {"name.", true, false},
        {"name ", true, false},
        {"dir./file", true, false},
        {"con", true, false},
        {"Con.txt", true, false},
        {"LPT1 .log", true, false},
        {"aux.tar.gz", true, false},
        {"folder/NUL", true, false},
        {"COM9", true, false},
        {"COM\xC2\xB9", true, false}, // COM¹
        {"conout$", true, false},
        {"COM0", true, true},
        {"LPT0", true, true},
        {"CONSOLE", true, true},
        {"COM10", true, true},
        {" con", true, true},
        {"my.con", true, true},
    };
    // Each row checks three calls: the two-argument form with each setting, and the strict
    // wrapper, which must agree with the Windows column.
    for (const auto& c : cases) {
        // The path is printed in quotes on failure, so empty paths and paths with spaces or
        // control bytes stay readable.
        EXPECT_EQ(check_safe_relative_path(c.path, false), c.plain) << '"' << c.path << '"';
        EXPECT_EQ(check_safe_relative_path(c.path, true), c.windows) << '"' << c.path << '"';
        EXPECT_EQ(check_safe_relative_path_strict(c.path), c.windows) << '"' << c.path << '"';
    }
}

// How Windows resolves a relative path below a folder: both separators split, empty segments
// collapse, "." stays and ".." climbs, and trailing dots and spaces are dropped from every other
// segment. True only when the result is a name strictly inside the folder.
bool stays_inside_on_windows(std::string_view path) {
    // Counts named segments below the folder; a ".." that takes it below zero has left the folder,
    // e.g. "a/../.." runs 1, 0, -1 and returns false.
    int depth = 0;
    std::size_t start = 0;
    // The "<=" also visits the text after the last separator. For "a/" that is an empty segment at
    // start == 2, which is skipped; for "" the only segment is empty and depth stays 0.
    while (start <= path.size()) {
        // Either separator splits, because Windows reads "\" as one too; "a\..\.." therefore
        // climbs out just as "a/../.." does.
        auto end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        auto segment = path.substr(start, end - start);
        start = end + 1;
        if (segment.empty() || segment == ".") {
            continue;
        }
        if (segment == "..") {
            if (--depth < 0) {
                return false;
            }
            continue;
        }
        // Trailing dots and spaces are stripped; "..." and " ." are left empty and are refused,
        // while "a." counts as "a".
        while (!segment.empty() && (segment.back() == '.' || segment.back() == ' ')) {
            segment.remove_suffix(1);
        }
        if (segment.empty()) {
            return false; // a name Windows cannot hold as written
        }
        ++depth;
    }
    // A path made only of empty or "." segments leaves depth 0 and is not inside the folder.
    return depth > 0;
}

TEST(SafeRelativePath, NoAcceptedPathLeavesItsFolder) {
    // Every path of up to six characters over the characters that matter for escaping.
    constexpr std::string_view alphabet = "a./\\: C";
    const std::filesystem::path base = "/base";
    // Each round appends every alphabet character to the paths one character shorter, so after six
    // rounds the list holds 1 + 7 + 49 + 343 + 2401 + 16807 + 117649 = 137,257 paths.
    std::vector<std::string> paths = {""};
    for (std::size_t length = 1; length <= 6; ++length) {
        std::vector<std::string> longer;
        for (const auto& path : paths) {
            // The list also keeps every shorter path, so only those of the previous length are
            // extended.
            if (path.size() + 1 != length) {
                continue;
            }
            for (const char c : alphabet) {
                longer.push_back(path + c);
            }
        }
        paths.insert(paths.end(), longer.begin(), longer.end());
    }
    std::size_t accepted = 0;
    for (const auto& path : paths) {
        if (check_safe_relative_path(path, false)) {
            ++accepted;
            // The trailing "/" in "/base/" refuses both "/base" itself and a sibling such as
            // "/basement".
            const auto resolved = normalize_absolute_path(base / path).string();
            EXPECT_TRUE(resolved.starts_with("/base/")) << '"' << path << '"';
        }
        // The strict check must also stay inside under Windows resolution and admit no ":" at all,
        // since "C:" names a drive there.
        if (check_safe_relative_path_strict(path)) {
            EXPECT_TRUE(stays_inside_on_windows(path)) << '"' << path << '"';
            EXPECT_FALSE(path.contains(':')) << '"' << path << '"';
        }
    }
    // Keeps the sweep from passing without testing anything, as it would if the plain check
    // refused every path.
    EXPECT_GT(accepted, 100u);
}

TEST(PackageDirectoryText, DotSegmentsAndTrailingSlashesNameTheSameDirectory) {
    struct Case {
        std::string_view written;
        std::optional<std::string> expected; // none: refused; "": passed over
    };
    // Blank texts such as "   " and "///" come back as "" and are passed over. ".", "./" and "./."
    // are left empty only once their "." segments go, and they are refused. Later steps act on
    // what earlier ones leave: "a/. " is trimmed to "a/.", loses "." to become "a/", then loses
    // the "/".
    const Case cases[] = {
        {"force-app", "force-app"},
        {"./force-app", "force-app"},
        {" ./force-app/ ", "force-app"},
        {"force-app//", "force-app"},
        {"./nebula-logger/core", "nebula-logger/core"},
        {"a/./b/.", "a/b"},
        {"././a", "a"},
        {"   ", ""},
        {"///", ""},
        // Left empty only by the "." segments: names the project root, which is no package.
        {".", std::nullopt},
        {"./", std::nullopt},
        {"./.", std::nullopt},
        // What stays unsafe once the "." segments are gone.
        {"./a/../b", std::nullopt},
        {"/abs", std::nullopt},
        {".//abs", std::nullopt},
        {"a//b", std::nullopt},
        {"C:/x", std::nullopt},
        {"./a:b", std::nullopt},
        {"..", std::nullopt},
        // "\" is the separator, as the CLI reads it; what is left is checked as ever.
        {"plugins\\NebulaLogger", "plugins/NebulaLogger"},
        {".\\a\\", "a"},
        {"a\\\\b", std::nullopt},
        {"..\\outside", std::nullopt},
        {"\\abs", std::nullopt},
        {"\\\\server\\share", std::nullopt},
        {"C:\\x", std::nullopt},
        {"./CON", std::nullopt},
        // What one step uncovers the next takes away: each text reads as its shorter form does.
        {"./ a", "a"},
        {" a", "a"},
        {".\u00a0/", std::nullopt},
        {".\u00a0", std::nullopt},
        {"a/ ./", std::nullopt}, // " ." is a segment of its own, one Windows cannot hold
        {"a/ ./b", std::nullopt},
        {"./ ./a/", "a"},
        {"a/. ", "a"},
    };
    // The written text is printed on failure; the expected column tells "none" from "", so refused
    // and passed-over results cannot be confused.
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_package_directory(c.written), c.expected) << c.written;
    }
    // The path check itself keeps refusing "./" for every other path.
    EXPECT_FALSE(check_safe_relative_path("./force-app", true));
}

TEST(PackageDirectoryText, ANormalisedPathNormalisesToItself) {
    // Texts of up to nine pieces drawn from those the steps act on, by a fixed linear
    // congruential sequence so that every run checks the same texts.
    constexpr std::string_view pieces[] = {".", "/", " ", "\u00a0", "a", "b", "\t", "..", "./"};
    // A fixed seed, so every run checks the same 600 texts.
    std::uint32_t state = 12345;
    // A linear congruential step, wrapping modulo 2^32 through unsigned overflow. The low eight
    // bits, which cycle quickly, are dropped before the value is reduced to [0, bound).
    const auto next = [&state](std::uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    std::size_t accepted = 0;
    for (int i = 0; i < 600; ++i) {
        std::string written;
        // Between one and nine pieces; the pieces include a no-break space, a tab, ".." and "./",
        // the inputs the trimming and dot-removal steps act on.
        const std::uint32_t length = 1 + next(9);
        for (std::uint32_t piece = 0; piece < length; ++piece) {
            written += pieces[next(std::size(pieces))];
        }
        const std::optional<std::string> once = normalize_package_directory(written);
        // Refused texts have nothing to normalise again and are skipped.
        if (!once) {
            continue;
        }
        ++accepted;
        // Normalising a result again must give the same optional, including "" for a text that was
        // passed over.
        EXPECT_EQ(normalize_package_directory(*once), once) << '"' << written << '"';
        if (!once->empty()) {
            // A non-empty result keeps no white space at either end that `trim_white_space` would
            // remove.
            EXPECT_EQ(trim_white_space(*once), *once) << '"' << written << '"';
            // No "." segment may remain at the start, at the end or between separators.
            EXPECT_FALSE(once->starts_with("./") || once->ends_with("/.") || once->contains("/./"))
                << '"' << written << '"';
        }
    }
    EXPECT_GT(accepted, 100u);
}

TEST(NameChecks, IdentifierAndNamePredicates) {
    EXPECT_TRUE(is_api_identifier("Rating__c"));
    EXPECT_TRUE(is_api_identifier("a"));
    EXPECT_FALSE(is_api_identifier(""));
    EXPECT_FALSE(is_api_identifier("1abc"));
    // The first character must be a letter; an underscore or a digit is refused.
    EXPECT_FALSE(is_api_identifier("_abc"));
    EXPECT_FALSE(is_api_identifier("my-flow"));
    // Letters outside ASCII are refused even when the text is valid UTF-8.
    EXPECT_FALSE(is_api_identifier("caf\xC3\xA9"));

    EXPECT_TRUE(has_drive_letter_prefix("C:"));
    EXPECT_TRUE(has_drive_letter_prefix("z:/x"));
    EXPECT_FALSE(has_drive_letter_prefix("C"));
    // The drive prefix needs an ASCII letter before the colon.
    EXPECT_FALSE(has_drive_letter_prefix("1:"));

    // Surrounding spaces pass here, unlike in `is_safe_file_name`, which refuses " Account".
    EXPECT_TRUE(is_clean_name_segment(" x "));
    EXPECT_FALSE(is_clean_name_segment(""));
    EXPECT_FALSE(is_clean_name_segment("a/b"));
    EXPECT_FALSE(is_clean_name_segment("a\\b"));
    EXPECT_FALSE(is_clean_name_segment("a\nb"));

    EXPECT_TRUE(is_safe_file_name("Account Layout"));
    EXPECT_FALSE(is_safe_file_name(" Account"));
    // A no-break space at the end counts as white space, so it is refused just as an ASCII space
    // is.
    EXPECT_FALSE(is_safe_file_name("Account\xC2\xA0")); // trailing no-break space
    EXPECT_FALSE(is_safe_file_name("."));
    EXPECT_FALSE(is_safe_file_name(".."));
    EXPECT_FALSE(is_safe_file_name("a/b"));

    EXPECT_TRUE(is_valid_layout_name("Account-Account Layout"));
    EXPECT_FALSE(is_valid_layout_name("Account Layout"));
    EXPECT_FALSE(is_valid_layout_name("   "));
    // The hyphen is present, but the leading space already fails the safe-file-name part.
    EXPECT_FALSE(is_valid_layout_name(" -"));

    EXPECT_TRUE(is_plain_component_name("a.b"));
    // "." passes because only ".." anywhere is refused; `is_safe_file_name` refuses "." on its
    // own.
    EXPECT_TRUE(is_plain_component_name("."));
    EXPECT_TRUE(is_plain_component_name("Bundle One"));
    EXPECT_FALSE(is_plain_component_name("a..b"));
    EXPECT_FALSE(is_plain_component_name(".."));
    EXPECT_FALSE(is_plain_component_name(""));
    EXPECT_FALSE(is_plain_component_name("x "));
    EXPECT_FALSE(is_plain_component_name("a\\b"));

    EXPECT_TRUE(is_valid_member_name("Greeting", true));
    // With `plain` the whole name must be an identifier, so any "." refuses it.
    EXPECT_FALSE(is_valid_member_name("Case.Standard", true));
    EXPECT_TRUE(is_valid_member_name("Case.Standard Rule", false));
    // Without `plain` a "." is required, and the member after it must be non-empty.
    EXPECT_FALSE(is_valid_member_name("Case", false));
    EXPECT_FALSE(is_valid_member_name("Case.", false));
    // The parent before the first "." must be an API identifier.
    EXPECT_FALSE(is_valid_member_name("1Case.x", false));
    EXPECT_FALSE(is_valid_member_name("Case.a/b", false));

    EXPECT_TRUE(is_standard_profile_name("standard-Admin"));
    EXPECT_FALSE(is_standard_profile_name("standard-"));
    EXPECT_FALSE(is_standard_profile_name("Standard-Admin"));
    // The part after "standard-" must be an identifier, so a space refuses it.
    EXPECT_FALSE(is_standard_profile_name("standard-Sys Admin"));

    EXPECT_TRUE(text_contains_char("a-b", '-'));
    EXPECT_FALSE(text_contains_char("ab", '-'));
}

TEST(NameChecks, Splitters) {
    using Pair = std::pair<std::string_view, std::string_view>;
    EXPECT_EQ(split_at_first_dot("Account.Rating__c"), (Pair{"Account", "Rating__c"}));
    EXPECT_EQ(split_at_first_dot("a.b.c"), (Pair{"a", "b.c"}));
    // Either side of the first "." may be empty; only a text without any "." gives none.
    EXPECT_EQ(split_at_first_dot(".x"), (Pair{"", "x"}));
    EXPECT_EQ(split_at_first_dot("x."), (Pair{"x", ""}));
    EXPECT_EQ(split_at_first_dot("Account"), std::nullopt);

    EXPECT_EQ(split_layout_element_name("Account-Layout::field:Name"),
              (LayoutElementName{"Account-Layout", LayoutElementKind::Field, "Name"}));
    // The split is at the first "::", so a later "::" stays part of the element name.
    EXPECT_EQ(split_layout_element_name("Account-Layout::relatedList:Contacts::x"),
              (LayoutElementName{"Account-Layout", LayoutElementKind::RelatedList, "Contacts::x"}));
    // Refused in turn: an empty element name, an empty layout part, an unknown kind, no "::" at
    // all, and a single ":".
    for (const auto name : {"Account-Layout::field:", "::field:Name", "Account-Layout::section:A",
                            "Account-Layout", "Account-Layout:field:Name"}) {
        EXPECT_EQ(split_layout_element_name(name), std::nullopt) << name;
    }
}

TEST(NameChecks, NamespaceTests) {
    struct Case {
        std::string_view name;
        bool namespaced;
    };
    // One trailing suffix is removed before the search for "__": "pkg__Thing__c" becomes
    // "pkg__Thing" and is namespaced, while "__c" becomes empty and "ns__Rates", having no suffix,
    // is searched whole.
    const Case cases[] = {
        {"Account.Rating__c", false},
        {"My_Object__c", false},
        {"pkg__Thing__c", true},
        {"Account.pkg__Field__c", true},
        {"Rate_Table", false},
        {"ns__Rates", true},
        {"Invoice__c", false},
        {"Event__e", false},
        {"Big__b", false},
        {"Ext__x", false},
        {"Setting__mdt", false},
        {"ns__Setting__mdt", true},
        {"__c", false},
        {"Account.Business", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_namespace_prefix(c.name), c.namespaced) << c.name;
    }
    // Only the part after the first "." is tested, here "Standard", so a prefix on the parent does
    // not count.
    EXPECT_FALSE(member_has_namespace_prefix("pkg__Case.Standard"));
    EXPECT_TRUE(member_has_namespace_prefix("Case.pkg__Standard"));
    // Without a "." the whole name is tested.
    EXPECT_TRUE(member_has_namespace_prefix("pkg__Greeting"));

    EXPECT_TRUE(is_namespaced_custom_name("pkg__Thing__c"));
    EXPECT_TRUE(is_namespaced_custom_name("ns__Setting__mdt"));
    EXPECT_FALSE(is_namespaced_custom_name("Setting__mdt"));
    // A namespaced custom name also needs one of the custom suffixes, not only the "__" prefix.
    EXPECT_FALSE(is_namespaced_custom_name("ns__Rates"));

    EXPECT_TRUE(is_standard_or_packaged_object_name("Account"));
    // Short names count as standard or packaged.
    EXPECT_TRUE(is_standard_or_packaged_object_name("ab"));
    EXPECT_TRUE(is_standard_or_packaged_object_name("pkg__Thing__c"));
    EXPECT_FALSE(is_standard_or_packaged_object_name("Thing__c"));
    EXPECT_FALSE(is_standard_or_packaged_object_name("Setting__mdt"));
    EXPECT_FALSE(is_standard_or_packaged_object_name("Alert__e"));
    // "__b" is not among the local suffixes, so a name ending in it counts as standard.
    EXPECT_TRUE(is_standard_or_packaged_object_name("Archive__b"));

    EXPECT_TRUE(contains_double_underscore("a__b"));
    EXPECT_FALSE(contains_double_underscore("a_b"));
}

TEST(ComponentApiNames, EachLayoutHasItsRule) {
    // Builds the descriptor from the enum so each row names only the type and the text.
    const auto valid = [](MetadataType type, std::string_view name) {
        return is_valid_component_api_name(type.descriptor(), name);
    };
    EXPECT_TRUE(valid(MetadataType::CustomObject, "ns__Thing__c"));
    // Developer-named types take identifiers joined by ".", so a hyphen refuses the name.
    EXPECT_FALSE(valid(MetadataType::CustomObject, "Thing-1"));
    EXPECT_TRUE(valid(MetadataType::CustomField, "Account.Rule_1"));
    // Refused in turn: an empty name, an empty part between two dots, an empty last part, a digit
    // first, and an empty first part.
    for (std::string_view bad : {"", "a..b", "x.", "1abc", ".x"}) {
        EXPECT_FALSE(valid(MetadataType::ApexClass, bad)) << bad;
    }
    EXPECT_TRUE(valid(MetadataType::Layout, "Account-Account Layout"));
    // Layout names must be safe file names, so a leading space refuses them.
    EXPECT_FALSE(valid(MetadataType::Layout, " Account-Layout"));
    const auto profile = metadata_type_from_api_type_name("Profile");
    ASSERT_TRUE(profile);
    EXPECT_TRUE(valid(*profile, "Sales Ops"));
    EXPECT_FALSE(valid(*profile, "a..b"));
    const auto label = metadata_type_from_api_type_name("CustomLabel");
    const auto rule = metadata_type_from_api_type_name("AssignmentRule");
    ASSERT_TRUE(label && rule);
    EXPECT_TRUE(valid(*label, "Greeting"));
    // CustomLabel takes the plain member form, a bare identifier, so "Case.Greeting" is refused.
    EXPECT_FALSE(valid(*label, "Case.Greeting"));
    EXPECT_TRUE(valid(*rule, "Case.Standard rule"));
    // AssignmentRule takes the "{parent}.{member}" form, so a name without "." is refused.
    EXPECT_FALSE(valid(*rule, "Standard"));
}

// The names the org itself gives, in free text: every check of them takes them as the org does,
// and still refuses what a file name cannot hold.
TEST(ComponentApiNames, FreeTextNamesAreTakenAsTheOrgGivesThem) {
    struct Case {
        std::string_view type;
        std::string_view name;
        bool valid;
    };
    // "Opportunity Line.Bulk Orders" is refused because its part before the first "." is no
    // identifier, while "Opportunity..." leaves ".." after the first "." and free text may not
    // hold "..".
    const Case cases[] = {
        {"GlobalValueSetTranslation", "Colors-es", true},
        {"GlobalValueSetTranslation", "Colors-pt_BR", true},
        {"EntitlementProcess", "gold support_v2", true},
        {"MilestoneType", "First Response", true},
        {"MilestoneType", "Premi\xC3\xA8re r\xC3\xA9ponse", true},
        {"ModerationRule", "Customer Hub.Block_Spam", true},
        {"KeywordList", "Customer Hub.Block_Spam", true},
        {"BusinessProcess", "Opportunity.Bulk Orders", true},
        {"GlobalValueSetTranslation", "Colors/es", false},
        {"GlobalValueSetTranslation", "Colors\\es", false},
        {"GlobalValueSetTranslation", "..", false},
        {"GlobalValueSetTranslation", "Colors..es", false},
        {"GlobalValueSetTranslation", ".", false},
        {"MilestoneType", "", false},
        {"MilestoneType", " First Response", false},
        {"MilestoneType", "First\tResponse", false},
        {"MilestoneType", "\xC3", false},
        {"KeywordList", "../Block_Spam", false},
        {"BusinessProcess", "Bulk Orders", false},
        {"BusinessProcess", "Opportunity.", false},
        {"BusinessProcess", "Opportunity Line.Bulk Orders", false},
        {"BusinessProcess", "Opportunity.Bulk/Orders", false},
        {"BusinessProcess", "Opportunity...", false},
        // Developer-named types keep the dotted identifier.
        {"GlobalValueSet", "Colors-es", false},
        {"EntitlementTemplate", "gold support", false},
        {"ListView", "Opportunity.Bulk Orders", false},
        {"ListView", "Opportunity.All_Open", true},
    };
    for (const Case& c : cases) {
        const auto type = metadata_type_from_api_type_name(c.type);
        // Stops the test at an unknown type name rather than dereferencing an empty optional.
        ASSERT_TRUE(type) << c.type;
        EXPECT_EQ(is_valid_component_api_name(type->descriptor(), c.name), c.valid)
            << c.type << " " << c.name;
    }
}

// A name the org gave with ".." inside is retrieved and compared, its row then kept from a deploy;
// what no file name can hold is refused before anything is retrieved.
TEST(ComponentApiNames, RetrievalTakesFreeTextAFileNameCanHold) {
    struct Case {
        std::string_view type;
        std::string_view name;
        bool retrievable;
        bool valid;
    };
    // `retrievable` is true while `valid` is false where free text holds ".." inside. ".." alone,
    // "/", and ".." in a developer name such as ApexClass "Sales..Team" are refused by both
    // checks.
    const Case cases[] = {
        {"Profile", "Sales.. Team", true, false},
        {"MilestoneType", "First.. Response", true, false},
        {"BusinessProcess", "Opportunity.Bulk.. Orders", true, false},
        {"MilestoneType", "First Response", true, true},
        {"Profile", "..", false, false},
        {"MilestoneType", "a/b", false, false},
        {"BusinessProcess", "Opportunity...", false, false},
        {"ApexClass", "Sales..Team", false, false},
    };
    for (const Case& c : cases) {
        const auto type = metadata_type_from_api_type_name(c.type);
        ASSERT_TRUE(type) << c.type;
        EXPECT_EQ(is_retrievable_component_name(type->descriptor(), c.name), c.retrievable)
            << c.type << " " << c.name;
        EXPECT_EQ(is_valid_component_api_name(type->descriptor(), c.name), c.valid)
            << c.type << " " << c.name;
    }
}

TEST(NameChecks, NormalizesAbsolutePathsLexically) {
    const auto current = std::filesystem::current_path();
    EXPECT_EQ(normalize_absolute_path("/a/./b/../c"), std::filesystem::path("/a/c"));
    // ".." never climbs above the root, so "/../.." stays at "/".
    EXPECT_EQ(normalize_absolute_path("/../.."), std::filesystem::path("/"));
    // The trailing "/" leaves no empty last component.
    EXPECT_EQ(normalize_absolute_path("/a/b/"), std::filesystem::path("/a/b"));
    // A relative path is first joined to the current folder, then ".." removes "y".
    EXPECT_EQ(normalize_absolute_path("x/y/.."), current / "x");
    EXPECT_EQ(normalize_absolute_path("."), current);
}

} // namespace
} // namespace wrenfold
