/*
 * Tests the package.xml writer, the parser, the conversion of a parsed manifest into a selection,
 * and the file reader, mostly against literal expected text. The writing tests compare
 * `write_package_manifest` output byte for byte, check that the piecewise writer joins to exactly
 * the same text, and probe every ASCII byte and split multi-byte characters for escaping or
 * refusal. Round-trip tests feed written text back through `parse_manifest` and
 * `manifest_to_selection` and expect the same names for each written type. The reading tests use a
 * scratch folder to cover the size limit, the UTF-8 check and a missing file ahead of parsing.
 */
#include "metadata/package_manifest.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace wrenfold {
namespace {

// These types are fetched by their API names, and each lookup must succeed, because its result is
// dereferenced without a check.
const MetadataType kRecordType = *metadata_type_from_api_type_name("RecordType");
const MetadataType kValidationRule = *metadata_type_from_api_type_name("ValidationRule");
const MetadataType kCustomLabel = *metadata_type_from_api_type_name("CustomLabel");

// Puts `body` between the declaration with the namespaced Package root and a closing version
// element, so each case only has to spell out its types sections.
std::string package_manifest_package(std::string_view body) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<Package xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n") +
           std::string(body) + "<version>65.0</version>\n</Package>\n";
}

// CustomField, CustomObject and CustomMetadataType all write as "CustomObject", so "Account",
// which is given under two types, appears once in a single merged block. Flow has no names but
// still gets a block holding only its name.
TEST(WritePackageManifest, GroupsTypesByWrittenNameInByteOrder) {
    const ComponentSelection selection = {
        {MetadataType::CustomField, {"Account", "Zed__c"}},
        {MetadataType::CustomObject, {"Account"}},
        {MetadataType::CustomMetadataType, {"Setting__mdt"}},
        {MetadataType::ApexClass, {"b", "B", "A&B<C>\"'"}},
        {MetadataType::Flow, {}},
    };
    // Byte order puts "A&…" (0x41) before "B" (0x42) before "b" (0x62), and the blocks run
    // ApexClass, CustomObject, Flow. All five special characters are escaped.
    EXPECT_EQ(write_package_manifest("65.0", selection).value(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Package xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
              "    <types>\n"
              "        <members>A&amp;B&lt;C&gt;&quot;&apos;</members>\n"
              "        <members>B</members>\n"
              "        <members>b</members>\n"
              "        <name>ApexClass</name>\n"
              "    </types>\n"
              "    <types>\n"
              "        <members>Account</members>\n"
              "        <members>Setting__mdt</members>\n"
              "        <members>Zed__c</members>\n"
              "        <name>CustomObject</name>\n"
              "    </types>\n"
              "    <types>\n"
              "        <name>Flow</name>\n"
              "    </types>\n"
              "    <version>65.0</version>\n"
              "</Package>\n");
    // An empty selection writes only the version, and the version is escaped like any other text.
    EXPECT_EQ(write_package_manifest("6<5", ComponentSelection{}).value(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Package xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
              "    <version>6&lt;5</version>\n"
              "</Package>\n");
}

TEST(WritePackageManifest, InPiecesGivesTheSameTextAndRefusesBeforeWritingAnything) {
    // Types sharing a written name with overlapping names, texts to escape, an empty type, and
    // enough names for several pieces.
    ComponentSelection selection = {
        {MetadataType::CustomField, {"Account", "Zed__c", "Tab\there"}},
        {MetadataType::CustomObject, {"Account", "Beta__c"}},
        {MetadataType::PlatformEvent, {"Alert__e", "Zed__c"}},
        {MetadataType::ApexClass, {"b", "B", "A&B<C>\"'"}},
        {MetadataType::Flow, {}},
    };
    // The names are zero-padded to six digits, so byte order matches numeric order. At roughly 57
    // bytes per member line they make a text of a few megabytes, which forces several pieces.
    for (int i = 0; i < 60000; ++i) {
        selection[MetadataType::ApexClass].insert(fmt::format("Class_{:06}_with_a_long_name", i));
    }
    // The piecewise writer and the text check take a NameSelection, so the ComponentSelection is
    // converted once and both paths see the same names.
    const NameSelection names = to_name_selection(selection);
    std::vector<std::string> pieces;
    const auto written =
        write_package_manifest_in_pieces("65.0", names, [&](std::string_view piece) {
            pieces.emplace_back(piece);
            return true;
        });
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(*written);
    EXPECT_GT(pieces.size(), 1U);
    std::string joined;
    for (const std::string& piece : pieces) {
        // A piece may exceed one megabyte by at most 4096 bytes, which is the slack this test
        // allows for "about a megabyte".
        EXPECT_LE(piece.size(), (std::size_t{1} << 20) + 4096);
        joined += piece;
    }
    // The joined pieces must equal the one-shot text exactly. That includes the merged
    // CustomObject block, where "Account" and "Zed__c" each come from two types.
    EXPECT_EQ(joined, write_package_manifest("65.0", selection).value());
    EXPECT_EQ(check_package_manifest_texts("65.0", names), std::nullopt);

    // A writer that fails stops the pieces.
    int calls = 0;
    // The writer accepts the first call and refuses the second. The function then answers false
    // rather than an error and makes no further call, so `calls` ends at 2.
    EXPECT_EQ(write_package_manifest_in_pieces("65.0", names,
                                               [&](std::string_view) { return ++calls < 2; }),
              false);
    EXPECT_EQ(calls, 2);

    // A name no manifest can hold, even in a later type, is refused before any piece.
    const NameSelection refused{{MetadataType::ApexClass, {"Fine"}},
                                {MetadataType::Flow, {"bad\x01name"}}};
    const auto result = write_package_manifest_in_pieces("65.0", refused, [&](std::string_view) {
        ADD_FAILURE() << "nothing may be written";
        return true;
    });
    ASSERT_FALSE(result.has_value());
    // The refusal must name the same text as the one-shot writer's refusal and the standalone
    // check's result.
    EXPECT_EQ(result.error(),
              write_package_manifest("65.0", to_component_selection(refused)).error());
    EXPECT_EQ(check_package_manifest_texts("65.0", refused), result.error());
}

TEST(WritePackageManifest, WritesLineBreaksAsReferencesAndRefusesWhatXmlCannotCarry) {
    const auto written = write_package_manifest(
        "65.0", ComponentSelection{{MetadataType::ApexClass, {"a\tb\nc\rd&"}}});
    ASSERT_TRUE(written.has_value());
    // Tab, line feed and carriage return become decimal character references and '&' is escaped,
    // each where it stands in the name.
    EXPECT_NE(written->find("<members>a&#9;b&#10;c&#13;d&amp;</members>"), std::string::npos);
    // The references read back as the characters they stand for.
    auto parsed = parse_manifest(*written);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    EXPECT_EQ(parsed->sections.at(0).members, (std::vector<std::string>{"a\tb\nc\rd&"}));

    // `shown` is how the error text displays the offending name.
    struct Case {
        std::string what;
        ComponentSelection selection;
        std::string version;
        std::string shown;
    };
    const MetadataType fixed_layout = MetadataType::Layout;
    // Traced from the expected texts: a control byte is shown as a space, U+FFFF is valid UTF-8
    // and is shown unchanged, the invalid byte 0xFF becomes U+FFFD, and NUL in the version becomes
    // a space. The lone surrogate ED A0 80 is three invalid bytes, so it shows as three U+FFFD. In
    // the U+001F case the valid "ok" does not save the manifest.
    const Case cases[] = {
        {"a member with U+0001", {{fixed_layout, {"A-B\x01x"}}}, "65.0", "A-B x"},
        {"a member with U+001F", {{MetadataType::Flow, {"ok", "F\x1f"}}}, "65.0", "F "},
        {"a member with U+FFFF",
         {{MetadataType::Flow, {"F\xef\xbf\xbf"}}},
         "65.0",
         "F\xef\xbf\xbf"},
        {"a member that is not UTF-8", {{MetadataType::Flow, {"F\xff"}}}, "65.0", "F\xef\xbf\xbd"},
        {"a version with NUL", {}, std::string("65\0", 3), "65 "},
        {"a version with a lone surrogate",
         {},
         "65\xed\xa0\x80",
         "65\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const Case& c : cases) {
        const auto refused = write_package_manifest(c.version, c.selection);
        ASSERT_FALSE(refused.has_value()) << c.what;
        EXPECT_EQ(refused.error().text(), "The manifest cannot hold the name '" + c.shown +
                                              "': it contains a character XML does not allow.")
            << c.what;
    }
    // Characters XML allows are written as they are, also outside ASCII and above U+FFFF.
    EXPECT_TRUE(write_package_manifest(
                    "65.0", ComponentSelection{{MetadataType::Flow, {"\xc2\x85\xf0\x9f\x98\x80"}}})
                    .has_value());
}

TEST(WritePackageManifest, WritesEveryAsciiByteTheSameWhereverItStandsInAName) {
    // Each ASCII byte at each place of a name long enough for several eight-byte stretches, and
    // at the ends of names shorter than one: the writer treats stretches and single bytes apart.
    const auto written_as = [](char byte) -> std::optional<std::string> {
        switch (byte) {
        case '\t':
            return "&#9;";
        case '\n':
            return "&#10;";
        case '\r':
            return "&#13;";
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        case '\'':
            return "&apos;";
        default:
            if (static_cast<unsigned char>(byte) < 0x20) {
                return std::nullopt;
            }
            return std::string(1, byte);
        }
    };
    // Lengths 1 and 3 are shorter than an eight-byte stretch, 8 is exactly one stretch, and 19 is
    // two stretches plus a three-byte tail. Every byte is therefore tried inside, at the edge of,
    // and after a stretch.
    for (const std::size_t length : {1U, 3U, 8U, 19U}) {
        for (int value = 0; value < 0x80; ++value) {
            const char byte = static_cast<char>(value);
            for (std::size_t at = 0; at < length; ++at) {
                std::string name(length, 'n');
                name[at] = byte;
                const auto written =
                    write_package_manifest("65.0", {{MetadataType::ApexClass, {name}}});
                const std::optional<std::string> expected = written_as(byte);
                if (!expected) {
                    ASSERT_FALSE(written.has_value()) << value << " at " << at;
                    // The error carries the name exactly as given, with no replacement of the
                    // control byte.
                    EXPECT_EQ(written.error().name, name);
                    continue;
                }
                ASSERT_TRUE(written.has_value()) << value << " at " << at;
                // The expected member line places the byte's written form between the unchanged
                // runs of 'n'. For example, length 3 with '<' at index 1 gives
                // "<members>n&lt;n</members>\n".
                const std::string member = "<members>" + std::string(at, 'n') + *expected +
                                           std::string(length - at - 1, 'n') + "</members>\n";
                EXPECT_NE(written->find(member), std::string::npos) << value << " at " << at;
            }
        }
    }
    // Characters above ASCII that begin in one eight-byte stretch and end in the next, and faults
    // there.
    const std::string lead(7, 'n');
    for (const std::string& held : {lead + "\xc3\xa9" + lead, lead + "\xe2\x82\xac" + lead,
                                    lead + "\xf0\x9f\x98\x80" + lead, "n\xc2\x85" + lead}) {
        const auto written = write_package_manifest("65.0", {{MetadataType::Flow, {held}}});
        ASSERT_TRUE(written.has_value());
        EXPECT_NE(written->find("<members>" + held + "</members>\n"), std::string::npos);
    }
    // Each of these must be refused: U+FFFF across the boundary, U+FFFE at the very end, a lone
    // lead byte C3 at the end and in mid-name, a surrogate, and a three-byte lead with only one
    // continuation before plain ASCII.
    for (const std::string& refused :
         {lead + "\xef\xbf\xbf" + lead, lead + "\xef\xbf\xbe", lead + "\xc3", lead + "\xc3" + lead,
          lead + "\xed\xa0\x80" + lead, lead + "\xe2\x82" + "nnnnnnnnn"}) {
        const auto written = write_package_manifest("65.0", {{MetadataType::Flow, {refused}}});
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().name, refused);
    }
}

TEST(PackageManifest, GeneratedSelectionsOfValidNamesReadBackPerWrittenType) {
    // A small deterministic generator: names from an alphabet that holds every character class a
    // name may carry (escaped characters, line breaks, spaces, non-ASCII), around a letter.
    const std::string_view alphabet[] = {"a",
                                         "Z",
                                         "_",
                                         "&",
                                         "<",
                                         ">",
                                         "\"",
                                         "'",
                                         " ",
                                         "\t",
                                         "\n",
                                         "\r",
                                         "\xc3\xa9",
                                         "\xe2\x82\xac",
                                         "\xf0\x9f\x98\x80",
                                         ".",
                                         "-",
                                         "9"};
    // CustomField and CustomObject share a written name, so random draws also exercise block
    // merging.
    const MetadataType types[] = {MetadataType::ApexClass,
                                  MetadataType::Flow,
                                  MetadataType::Layout,
                                  kRecordType,
                                  kCustomLabel,
                                  MetadataType::CustomField,
                                  MetadataType::CustomObject};
    // A linear congruential step from a fixed seed, so every run draws the same 200 selections.
    // The low eight bits are dropped before the modulo.
    std::uint32_t state = 12345;
    const auto next = [&state](std::uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % bound;
    };
    for (int round = 0; round < 200; ++round) {
        ComponentSelection selection;
        // One to four type draws are made. A type drawn twice adds to its existing set.
        const std::uint32_t type_count = 1 + next(4);
        for (std::uint32_t t = 0; t < type_count; ++t) {
            std::set<std::string>& names = selection[types[next(std::size(types))]];
            // Zero to four names are drawn. Zero leaves the type present with an empty set, which
            // still writes a block holding only its name.
            const std::uint32_t count = next(5);
            for (std::uint32_t n = 0; n < count; ++n) {
                // Every name starts with "N" and ends with "x" around up to seven alphabet
                // entries. The parser's trimming of leading and trailing white space therefore
                // leaves the name unchanged.
                std::string name = "N";
                const std::uint32_t length = next(8);
                for (std::uint32_t i = 0; i < length; ++i) {
                    name += alphabet[next(std::size(alphabet))];
                }
                name += "x";
                names.insert(std::move(name));
            }
        }
        const auto written = write_package_manifest("65.0", selection);
        ASSERT_TRUE(written.has_value()) << written.error().text();
        auto parsed = parse_manifest(*written);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
        // Members come back per written type name, in byte order and once each.
        std::map<std::string, std::set<std::string>> expected;
        for (const auto& [type, names] : selection) {
            // The expected names are grouped under the written name, which is the descriptor's
            // parent type where one is set and its own API name otherwise.
            auto& group = expected[std::string(
                type.descriptor().parent_type.value_or(type.descriptor().api_type_name))];
            group.insert(names.begin(), names.end());
        }
        std::map<std::string, std::set<std::string>> read;
        for (const ManifestSection& section : parsed->sections) {
            // `try_emplace` fails on a second section with the same name, so this checks that each
            // written name gets exactly one block.
            EXPECT_TRUE(read.try_emplace(section.name).second) << section.name;
            const std::vector<std::string> sorted(section.members.begin(), section.members.end());
            EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
            read[section.name].insert(section.members.begin(), section.members.end());
        }
        // The comparison is against sets, so it checks content per written type. Order and
        // uniqueness are checked by the two assertions above.
        ASSERT_EQ(read, expected) << "round " << round;
    }
}

TEST(ParseManifest, KeepsSectionsMembersAndFirstNames) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<ManifestSection> sections;
    };
    // Some outcomes that are not visible at a glance: text after a self-closing root is accepted,
    // and input with no root at all gives an empty manifest. Numeric references resolve (so
    // "&XAB"), CDATA is kept literally, nested element text is joined, and an empty member is
    // dropped. Only `types` directly under the root and `name` directly under `types` count, and
    // an unknown entity outside a field is ignored.
    const Case cases[] = {
        {"self-closing root", "<Package/><ignored", {}},
        {"empty text", "", {}},
        {"declaration and comments only", "<?xml version=\"1.0\"?>\n<!-- x -->\n", {}},
        {"trimmed, blank dropped, duplicate kept",
         package_manifest_package(
             "<types><members> A\n</members><members> \t </members><members>A</members>"
             "<name>ApexClass</name></types>"),
         {{"ApexClass", {"A", "A"}}}},
        {"first non-empty name wins",
         package_manifest_package(
             "<types><name> </name><name>Flow</name><name>Layout</name><members>x</members>"
             "</types>"),
         {{"Flow", {"x"}}}},
        {"references, CDATA and nested text",
         package_manifest_package(
             "<types><members>&amp;X&#65;&#x42;</members><members><![CDATA[a&amp;<b>]]>"
             "</members><members>p<i>q</i>r</members><members/><name>ApexPage</name>"
             "</types>"),
         {{"ApexPage", {"&XAB", "a&amp;<b>", "pqr"}}}},
        {"any prefix and namespace",
         "<m:Package xmlns:m=\"urn:other\"><m:types><m:members>A</m:members><m:name>Flow"
         "</m:name></m:types></m:Package>",
         {{"Flow", {"A"}}}},
        {"no namespace, other elements and unknown references outside fields ignored",
         "<Package><fullName>&foo;</fullName><types><x><name>No</name></x><name>Flow</name>"
         "</types><other><types><name>Deep</name></types></other></Package>",
         {{"Flow", {}}}},
        {"two sections in document order",
         package_manifest_package("<types><members>Z</members><name>Flow</name></types>"
                                  "<types><members>A</members><name>ApexClass</name></types>"),
         {{"Flow", {"Z"}}, {"ApexClass", {"A"}}}},
        {"unicode white space trimmed",
         package_manifest_package(
             "<types><members>\xC2\xA0X\xE3\x80\x80</members><name>Flow</name></types>"),
         {{"Flow", {"X"}}}},
    };
    // Equality of sections compares names and members in order, so it also checks document order
    // and the duplicates that were kept.
    for (const Case& c : cases) {
        auto parsed = parse_manifest(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().text();
        EXPECT_EQ(parsed->sections, c.sections) << c.name;
    }
}

TEST(ParseManifest, RefusesBrokenDocumentsWithTheReason) {
    struct Case {
        std::string text;
        std::string reason; // empty: the reader's own text, only checked to be there
    };
    // These cases fail in different ways: the root must be Package even when types are present, a
    // section whose names are all blank has no name, and an unknown entity inside a name or member
    // is an error. An unclosed root and a DOCTYPE have fixed reasons. A mismatched end tag, the
    // reference &#0; and a truncated tag only need the reader's own text.
    const Case cases[] = {
        {"<Manifest/>", "root element must be Package"},
        {"<Manifest><types/></Manifest>", "root element must be Package"},
        {package_manifest_package("<types><members>A</members></types>"),
         "a types section has no name"},
        {package_manifest_package("<types><name>  </name><name></name></types>"),
         "a types section has no name"},
        {package_manifest_package("<types><name>Flow</name><name/></types>"),
         "a types section has no name"},
        {package_manifest_package("<types/>"), "a types section has no name"},
        {package_manifest_package("<types><members>&foo;</members><name>Flow</name></types>"),
         "unknown entity: foo"},
        {package_manifest_package("<types><name>&nbsp;Flow</name></types>"),
         "unknown entity: nbsp"},
        {"<Package><types><name>Flow</name></types>", "unexpected end of document"},
        {"<!DOCTYPE Package [<!ENTITY x \"y\">]><Package/>", "doctype is not allowed"},
        {"<Package><types><name>Flow</name></types></Other>", ""},
        {package_manifest_package("<types><members>&#0;</members><name>Flow</name></types>"), ""},
        {"<Package><types", ""},
    };
    for (const Case& c : cases) {
        auto parsed = parse_manifest(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error().kind(), ManifestError::Kind::Parse) << c.text;
        if (c.reason.empty()) {
            EXPECT_FALSE(parsed.error().reason().empty()) << c.text;
        } else {
            EXPECT_EQ(parsed.error().reason(), c.reason) << c.text;
        }
        // Every reason, fixed or from the reader, is shown behind the same prefix.
        EXPECT_EQ(parsed.error().text(), "Could not parse package.xml: " + parsed.error().reason());
    }
}

TEST(ManifestToSelection, ConvertsSectionsWithWarnings) {
    struct Case {
        std::string name;
        std::vector<ManifestSection> sections;
        ComponentSelection selection;
        std::set<MetadataType> wildcards;
        std::vector<std::string> warnings;
    };
    // The field case is traced as follows. Each dotted member widens to its object with its own
    // warning, so 'Account' warns twice, while "Contact" without a dot goes in silently. Object
    // members go under CustomField, and a __mdt or __e member also goes under its kind.
    // "ns__Thing__c" is kept because object names are not tested here. Type names match
    // case-sensitively, and "*" records a wildcard without stopping "F" being added.
    const Case cases[] = {
        {"fields widen to objects; namespaced fields and objectless ones are skipped",
         {{"CustomField",
           {"Account.Region__c", "Account.ns__Code__c", "Contact", ".X", "Account.Other__c"}}},
         {{MetadataType::CustomField, {"Account", "Contact"}}},
         {},
         {"Field member 'Account.Region__c' was widened to object 'Account'.",
          "Member 'Account.ns__Code__c' is namespaced and was skipped.",
          "Field member '.X' names no object and was skipped.",
          "Field member 'Account.Other__c' was widened to object 'Account'."}},
        {"objects go under CustomField, metadata types and events also under their kind",
         {{"CustomObject", {"Account", "Setting__mdt", "Alert__e", "ns__Thing__c", "Inv__c"}}},
         {{MetadataType::CustomField,
           {"Account", "Alert__e", "Inv__c", "Setting__mdt", "ns__Thing__c"}},
          {MetadataType::CustomMetadataType, {"Setting__mdt"}},
          {MetadataType::PlatformEvent, {"Alert__e"}}},
         {},
         {}},
        {"object wildcard names four types and adds no names",
         {{"CustomObject", {"*"}}, {"CustomField", {"*"}}},
         {},
         {MetadataType::CustomObject, MetadataType::CustomMetadataType, MetadataType::PlatformEvent,
          MetadataType::CustomField},
         {}},
        {"unknown and other-case types are skipped even without members",
         {{"customobject", {"A"}}, {"Foo", {}}, {"Flow", {"*", "F"}}},
         {{MetadataType::Flow, {"F"}}},
         {MetadataType::Flow},
         {"Manifest type 'customobject' is not supported and was skipped.",
          "Manifest type 'Foo' is not supported and was skipped."}},
        {"namespace tests by type",
         {{"ApexClass", {"My__Util", "Util", "Util"}},
          {"RecordType", {"ns__Obj__c.Default", "Account.pkg__Kind"}},
          {"ValidationRule", {"Account.Check__c"}},
          {"CustomLabel", {"ns__Label", "Label__c", "Label"}},
          {"Layout", {"Account-Account Layout", "Account-ns__Pkg Layout", "pkg__Obj__c"}},
          {"ProductBundle", {"Big__Bundle", "Bundle"}},
          {"ConstraintModel", {"Model"}}},
         {{MetadataType::ApexClass, {"Util"}},
          {MetadataType::Layout, {"Account-Account Layout"}},
          {MetadataType::ProductBundle, {"Bundle"}},
          {MetadataType::ConstraintModel, {"Model"}},
          {kCustomLabel, {"Label", "Label__c"}},
          {kValidationRule, {"Account.Check__c"}},
          {kRecordType, {"ns__Obj__c.Default"}}},
         {},
         {"Member 'My__Util' is namespaced and was skipped.",
          "Member 'Account.pkg__Kind' is namespaced and was skipped.",
          "Member 'ns__Label' is namespaced and was skipped.",
          "Member 'Account-ns__Pkg Layout' is namespaced and was skipped.",
          "Member 'pkg__Obj__c' is namespaced and was skipped.",
          "Member 'Big__Bundle' is namespaced and was skipped."}},
    };
    // Warnings are compared as an ordered list, so their order must follow the sections and
    // members as given. In the last case, "Label__c" passes the label test because that test looks
    // at the start of the name, and "ns__Obj__c.Default" passes because only the part after the
    // dot is tested.
    for (const Case& c : cases) {
        const ManifestSelection converted = manifest_to_selection(Manifest{c.sections});
        EXPECT_EQ(converted.selection, c.selection) << c.name;
        EXPECT_EQ(converted.wildcard_types, c.wildcards) << c.name;
        EXPECT_EQ(converted.warnings, c.warnings) << c.name;
    }
}

// CustomField holds object names, including "Setting__mdt". The merged CustomObject block
// therefore expands back into CustomField and CustomMetadataType, and the read-back selection is
// equal to the original.
TEST(PackageManifest, AWrittenSelectionReadsBackAsTheSameSelection) {
    const ComponentSelection selection = {
        {MetadataType::CustomField, {"Account", "Invoice__c", "Setting__mdt"}},
        {MetadataType::CustomMetadataType, {"Setting__mdt"}},
        {MetadataType::ApexClass, {"A&B", "Util"}},
        {MetadataType::Layout, {"Account-Account Layout"}},
        {kRecordType, {"Account.Business"}},
    };
    auto parsed = parse_manifest(write_package_manifest("65.0", selection).value());
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    const ManifestSelection read = manifest_to_selection(*parsed);
    EXPECT_EQ(read.selection, selection);
    // "Account-Account Layout" and "Account.Business" pass their namespace rules, so the round
    // trip produces no warnings.
    EXPECT_TRUE(read.warnings.empty());
    EXPECT_TRUE(read.wildcard_types.empty());
}

TEST(ReadManifestFile, ChecksSizeAndEncodingBeforeParsing) {
    platform::ScratchFolder folder;
    // The file is written in binary mode so the bytes land unchanged, including the invalid byte
    // 0xE9. The helper returns the path for the reader.
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return folder / name;
    };
    const std::string body =
        package_manifest_package("<types><members>A</members><name>Flow</name></types>");
    std::string at_limit = body;
    // The text is padded with trailing spaces to exactly the limit. This shows that the limit is
    // inclusive and that white space after the root is accepted.
    at_limit.resize(kManifestSizeLimit, ' ');
    auto read = read_manifest_file(write("limit.xml", at_limit));
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(read->sections, (std::vector<ManifestSection>{{"Flow", {"A"}}}));

    struct Case {
        std::string file;
        std::string bytes;
        std::string text;
    };
    // One byte over the limit is refused without parsing. The Latin-1 byte sits at index 9 because
    // "<Package>" is nine bytes, and the UTF-8 check's text is passed through as a Read error. A
    // valid file reaches the parser and fails on its root.
    const Case cases[] = {
        {"over.xml", at_limit + " ", "The manifest file is too large (limit 5 MB)."},
        {"latin1.xml", "<Package>\xE9</Package>",
         "Could not read the manifest file: invalid utf-8 sequence of 1 bytes from index 9"},
        {"root.xml", "<Manifest/>", "Could not parse package.xml: root element must be Package"},
    };
    for (const Case& c : cases) {
        auto failed = read_manifest_file(write(c.file, c.bytes));
        ASSERT_FALSE(failed.has_value()) << c.file;
        EXPECT_EQ(failed.error().text(), c.text) << c.file;
    }
    auto missing = read_manifest_file(folder / "missing.xml");
    ASSERT_FALSE(missing.has_value());
    // A missing file is a Read error whose reason is the system's text for that case.
    EXPECT_EQ(missing.error(), ManifestError::read("No such file or directory"));
}

} // namespace
} // namespace wrenfold
