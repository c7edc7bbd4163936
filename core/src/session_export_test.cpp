/*
 * Tests for the session scenario writer and reader: the exact text written, round trips through
 * parse, both sides of the size limit, older versions and lenient members, the refusal sentence
 * for each kind of bad member, refusals at the file level, and placeholder filling. Most round
 * trips feed the writer's output straight to `parse_session_scenario` and compare with the
 * defaulted `operator==`, so every member of `SessionScenario` takes part in the check. The
 * file-level tests write real files into a scratch folder, which removes them afterwards.
 */
#include "session_export.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/scratch_folder.h"

namespace wrenfold {
namespace {

// Answers "(read)" when parsing succeeds, so a case that should have been refused fails as an
// ordinary text mismatch instead of calling `error()` on a value.
std::string error_text(std::string_view file) {
    auto read = parse_session_scenario(file);
    return read ? std::string("(read)") : read.error().text();
}

// The members are set here in a different order than they are written, so the expected text proves
// the writer uses its own fixed member order. It also proves that manifest names ("B", "A") and
// Apex tests come out sorted, with the repeated "ZTest" kept.
TEST(SessionScenarioFile, WritesVersionFourIndentedInMemberOrder) {
    SessionScenario scenario;
    scenario.captured_at = 1700000000123;
    scenario.screen = ScenarioScreen::SelectingTests;
    scenario.source = ScenarioOrgEndpoint{"dev"};
    scenario.target = ScenarioGitEndpoint{"repo", "main"};
    scenario.comparison_manifest[MetadataType::ApexClass] = {"B", "A"};
    scenario.deploy_selection = std::set<ComponentKey>{{MetadataType::ApexClass, "A"}};
    scenario.permissions_mode = FlsMode::Additive;
    scenario.apex_tests = NameList{"ZTest", "ATest", "ZTest"};
    scenario.permission_containers =
        ContainerChoices{{PermissionContainerKind::PermissionSet, "Sales"},
                         {PermissionContainerKind::Profile, "Admin"}};
    scenario.deploy_mode = DeployMode::ValidateOnly;
    scenario.deploy_mode_is_final = true;
    scenario.target_health = ScenarioTargetHealth::DeployAfterRecheck;

    // Note that "screen" comes right after "version" and before "capturedAt". Enum words are upper
    // case with underscores, except "targetHealth", which is written in camel case.
    EXPECT_EQ(write_session_scenario(scenario), R"({
  "version": 4,
  "screen": "SELECTING_TESTS",
  "capturedAt": 1700000000123,
  "source": {
    "kind": "org",
    "alias": "dev"
  },
  "target": {
    "kind": "git",
    "repository": "repo",
    "branch": "main"
  },
  "comparisonManifest": {
    "ApexClass": [
      "A",
      "B"
    ]
  },
  "deploySelection": {
    "ApexClass": [
      "A"
    ]
  },
  "permissionsMode": "ADDITIVE",
  "apexTests": [
    "ATest",
    "ZTest",
    "ZTest"
  ],
  "permissionContainers": [
    {
      "kind": "PERMISSION_SET",
      "apiName": "Sales"
    },
    {
      "kind": "PROFILE",
      "apiName": "Admin"
    }
  ],
  "deployMode": "VALIDATE_ONLY",
  "deployModeIsFinal": true,
  "targetHealth": "deployAfterRecheck"
}
)");

    // With nothing set, "source" and "target" are still written, as null, and "comparisonManifest"
    // as an empty object. Every other optional member is left out entirely, and
    // "deployModeIsFinal" is missing because `deploy_mode` is absent.
    SessionScenario empty;
    EXPECT_EQ(write_session_scenario(empty), "{\n  \"version\": 4,\n  \"capturedAt\": 0,\n"
                                             "  \"source\": null,\n  \"target\": null,\n"
                                             "  \"comparisonManifest\": {}\n}\n");
    // An optional that is present but empty is written as {} or [], not omitted, so it reads back
    // as present and not as absent.
    empty.deploy_selection = std::set<ComponentKey>{};
    empty.permission_containers = ContainerChoices{};
    const std::string with_empty_sets = write_session_scenario(empty).value();
    EXPECT_NE(with_empty_sets.find("\"deploySelection\": {}"), std::string::npos);
    EXPECT_NE(with_empty_sets.find("\"permissionContainers\": []"), std::string::npos);
}

// Every type the picker offers, record kinds included, survives export and import.
TEST(SessionScenarioFile, RoundTripHoldsForEverySelectableType) {
    // The alias keeps its surrounding spaces through the round trip, since the writer neither
    // trims nor checks it.
    SessionScenario scenario;
    scenario.captured_at = 42;
    scenario.source = ScenarioOrgEndpoint{"  spaced alias "};
    scenario.target = ScenarioOrgEndpoint{"prod"};
    scenario.deploy_selection = std::set<ComponentKey>{};
    std::size_t types = 0;
    for (MetadataType type : all_metadata_types()) {
        if (!type.is_selectable()) {
            continue;
        }
        ++types;
        scenario.comparison_manifest[type] = {"Alpha", "Beta_2"};
        scenario.deploy_selection->insert(ComponentKey{type, "Alpha"});
    }
    // Guards the loop: if too few types passed `is_selectable()`, the round trip would prove
    // little about the whole catalogue.
    ASSERT_GT(types, 100U);
    scenario.apex_tests = NameList{"A", "B", "B"}; // already sorted
    scenario.permission_containers =
        ContainerChoices{{PermissionContainerKind::Profile, "Custom: Sales"}};
    scenario.permissions_mode = FlsMode::All;
    scenario.deploy_mode = DeployMode::AllOrNothing;
    scenario.screen = ScenarioScreen::Results;
    scenario.target_health = ScenarioTargetHealth::FixAndDeploy;

    // `value()` throws if the text went over the size limit. The equality then compares every
    // member, including an empty `deploy_selection` of types that was filled above.
    auto read = parse_session_scenario(write_session_scenario(scenario).value());
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(*read, scenario);

    // An unsorted test list does not compare equal after a round trip; it comes back sorted, here
    // as "A", "Z".
    scenario.apex_tests = NameList{"Z", "A"};
    read = parse_session_scenario(write_session_scenario(scenario).value());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->apex_tests, (NameList{"A", "Z"}));
}

// Texts from outside (aliases, names) are written as the JSON library writes them: escapes,
// raw non-ASCII, and U+FFFD for bytes that are not UTF-8.
TEST(SessionScenarioFile, AwkwardTextsAreWrittenAsTheLibraryWritesThem) {
    const std::string awkward =
        "q\"b\\ t\t c\x01 \x7f caf\xC3\xA9 cut\xC3 lone\x80 \xF0\x9F\x98\x80";
    SessionScenario scenario;
    scenario.source = ScenarioOrgEndpoint{awkward};
    scenario.target = ScenarioGitEndpoint{awkward, awkward};
    scenario.comparison_manifest[MetadataType::ApexClass] = {awkward, "A"};
    // `operator[]` alone creates an empty entry for CustomField, which must still be written as an
    // empty array.
    scenario.comparison_manifest[MetadataType::CustomField];
    scenario.deploy_selection = std::set<ComponentKey>{{MetadataType::CustomField, "Account.X__c"},
                                                       {MetadataType::ApexClass, awkward},
                                                       {MetadataType::ApexClass, "A"}};
    scenario.apex_tests = NameList{awkward};
    scenario.permission_containers = ContainerChoices{{PermissionContainerKind::Profile, awkward}};

    using Tree = nlohmann::ordered_json;
    Tree tree = Tree::object();
    tree["version"] = 4;
    tree["capturedAt"] = 0;
    tree["source"] = Tree{{"kind", "org"}, {"alias", awkward}};
    tree["target"] = Tree{{"kind", "git"}, {"repository", awkward}, {"branch", awkward}};
    tree["comparisonManifest"] = Tree::object();
    tree["comparisonManifest"]["CustomField"] = Tree::array(); // types in their catalogue order
    // "A" sorts before the awkward text because 'A' precedes 'q' bytewise.
    tree["comparisonManifest"]["ApexClass"] = Tree::array({"A", awkward});
    tree["deploySelection"] = Tree::object();
    tree["deploySelection"]["CustomField"] = Tree::array({"Account.X__c"});
    tree["deploySelection"]["ApexClass"] = Tree::array({"A", awkward});
    tree["apexTests"] = Tree::array({awkward});
    tree["permissionContainers"] = Tree::array({Tree{{"kind", "PROFILE"}, {"apiName", awkward}}});
    // The dump uses an indent of two spaces, `ensure_ascii` false so non-ASCII bytes stay raw, and
    // `replace` so invalid UTF-8 becomes U+FFFD. The writer adds one final line feed.
    EXPECT_EQ(write_session_scenario(scenario),
              tree.dump(2, ' ', false, Tree::error_handler_t::replace) + "\n");

    // A text of several pieces is the same text.
    NameSet::Builder many;
    Tree names = Tree::array();
    // Each name is "Name_" plus seven digits, so all names have the same length and sort in the
    // order they were pushed. Each array line is 6 spaces + 14 quoted characters + a comma and a
    // line feed, 22 bytes in all, and 60,000 lines come to about 1.32 MB.
    for (int i = 0; i < 60'000; ++i) {
        const std::string name = "Name_" + std::to_string(1'000'000 + i);
        many.add(name);
        names.push_back(name);
    }
    // The built set replaces the two ApexClass names set above. The awkward CustomField and deploy
    // selection entries stay.
    scenario.comparison_manifest[MetadataType::ApexClass] = std::move(many).build();
    tree["comparisonManifest"]["ApexClass"] = std::move(names);
    const auto pieces = write_session_scenario(scenario);
    ASSERT_TRUE(pieces);
    // Checks that the text really passed 1 MiB (1,048,576 bytes) while staying well under the
    // 5,242,880-byte limit.
    EXPECT_GT(pieces->size(), std::size_t{1} << 20);
    EXPECT_EQ(*pieces, tree.dump(2, ' ', false, Tree::error_handler_t::replace) + "\n");
}

// The file is written only when an import would take it back: up to the limit exactly.
TEST(SessionScenarioFile, NoTextLargerThanAnImportAccepts) {
    SessionScenario scenario;
    scenario.comparison_manifest[MetadataType::ApexClass] = {"A"};
    // `base` is the size of the text with the single name "A". Each added 'x' needs no escape and
    // adds exactly one byte, so "A" plus `fill` makes the text exactly `kSessionScenarioSizeLimit`
    // bytes.
    const std::size_t base = write_session_scenario(scenario).value().size();
    const std::string fill(kSessionScenarioSizeLimit - base, 'x');
    scenario.comparison_manifest[MetadataType::ApexClass] = {"A" + fill};
    const auto at_limit = write_session_scenario(scenario);
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->size(), kSessionScenarioSizeLimit);
    // The reader accepts a text of exactly the limit, so writer and reader agree on the boundary.
    EXPECT_TRUE(parse_session_scenario(*at_limit));

    // One more byte than the limit makes the writer refuse.
    scenario.comparison_manifest[MetadataType::ApexClass] = {"AB" + fill};
    EXPECT_EQ(write_session_scenario(scenario), std::nullopt);
    scenario.comparison_manifest[MetadataType::ApexClass] = {"A"};
    // `fill` alone is as long as the headroom above `base`; the "apexTests" member, its quotes and
    // its indentation push the text past the limit.
    scenario.apex_tests = NameList{fill};
    EXPECT_EQ(write_session_scenario(scenario), std::nullopt);
}

TEST(SessionScenarioFile, ReadsOlderVersionsWithDefaults) {
    // Every supported version reads a file with only "capturedAt" set. The unknown "extra" member
    // is ignored, and each absent member becomes empty, absent or false.
    for (int version = 1; version <= 4; ++version) {
        auto read = parse_session_scenario(R"({"version": )" + std::to_string(version) +
                                           R"(, "capturedAt": 7, "extra": 1})");
        ASSERT_TRUE(read.has_value()) << version;
        EXPECT_EQ(read->captured_at, 7U);
        EXPECT_FALSE(read->source || read->target || read->deploy_selection ||
                     read->permissions_mode || read->apex_tests || read->permission_containers ||
                     read->deploy_mode || read->screen || read->target_health);
        EXPECT_TRUE(read->comparison_manifest.empty());
        EXPECT_FALSE(read->deploy_mode_is_final);
    }
    // Lenient cases: "source": null reads as absent, a non-boolean "deployModeIsFinal" reads as
    // false instead of being refused, and an empty "Flow" list is kept as a present entry.
    auto tolerant = parse_session_scenario(
        R"({"version":2,"capturedAt":1,"source":null,"deployMode":"BEST_EFFORT",
            "deployModeIsFinal":"yes","comparisonManifest":{"Flow":[]}})");
    ASSERT_TRUE(tolerant.has_value());
    EXPECT_FALSE(tolerant->source);
    EXPECT_FALSE(tolerant->deploy_mode_is_final);
    // `at` would throw if the empty Flow entry had been dropped.
    EXPECT_EQ(tolerant->comparison_manifest.at(MetadataType::Flow).size(), 0U);
}

// Only the exact sentences are checked. A missing version is named "missing", and a version that
// is not an integer is echoed as its JSON text, as in "4" with quotes or 4.0. "capturedAt" must be
// a non-negative integer.
TEST(SessionScenarioFile, RefusalTexts) {
    const std::string base = R"("version":4,"capturedAt":1)";
    struct Case {
        std::string file;
        std::string text;
    };
    // Names that a type's own rules refuse (".." for ProductBundle, "a b " for ConstraintModel)
    // count as an invalid "comparisonManifest", not an unknown value. The case with both "FAST"
    // and "NOPE" shows that "deployMode" is examined before "screen".
    const std::vector<Case> cases{
        {"[1]", "The session scenario file root must be a JSON object."},
        {R"({"capturedAt":1})",
         "Unsupported session scenario format version missing (supported versions: 1, 2, 3 and "
         "4)."},
        {R"({"version":5,"capturedAt":1})",
         "Unsupported session scenario format version 5 (supported versions: 1, 2, 3 and 4)."},
        {R"({"version":"4","capturedAt":1})",
         "Unsupported session scenario format version \"4\" (supported versions: 1, 2, 3 and "
         "4)."},
        {R"({"version":4.0,"capturedAt":1})",
         "Unsupported session scenario format version 4.0 (supported versions: 1, 2, 3 and 4)."},
        {R"({"version":0,"capturedAt":1})",
         "Unsupported session scenario format version 0 (supported versions: 1, 2, 3 and 4)."},
        {R"({"version":4})", "The session scenario file has an invalid \"capturedAt\" field."},
        {R"({"version":4,"capturedAt":-1})",
         "The session scenario file has an invalid \"capturedAt\" field."},
        {R"({"version":4,"capturedAt":1.5})",
         "The session scenario file has an invalid \"capturedAt\" field."},
        {"{" + base + R"(,"source":"dev"})",
         "The session scenario file has an invalid \"source\" field."},
        {"{" + base + R"(,"target":{"kind":"org"}})",
         "The session scenario file has an invalid \"target\" field."},
        {"{" + base + R"(,"target":{"kind":"git","repository":"r"}})",
         "The session scenario file has an invalid \"target\" field."},
        {"{" + base + R"(,"source":{"kind":"github","alias":"x"}})",
         "Unknown endpoint kind \"github\" in the session scenario file."},
        {"{" + base + R"(,"comparisonManifest":{"NoSuchType":[]}})",
         "Unknown metadata type \"NoSuchType\" in the session scenario file."},
        {"{" + base + R"(,"comparisonManifest":{"ApexClass":"A"}})",
         "The session scenario file has an invalid \"comparisonManifest\" field."},
        {"{" + base + R"(,"comparisonManifest":{"ApexClass":[1]}})",
         "The session scenario file has an invalid \"comparisonManifest\" field."},
        {"{" + base + R"(,"comparisonManifest":{"ProductBundle":[".."]}})",
         "The session scenario file has an invalid \"comparisonManifest\" field."},
        {"{" + base + R"(,"comparisonManifest":{"ConstraintModel":["a b "]}})",
         "The session scenario file has an invalid \"comparisonManifest\" field."},
        {"{" + base + R"(,"deploySelection":[]})",
         "The session scenario file has an invalid \"deploySelection\" field."},
        {"{" + base + R"(,"permissionsMode":"additive"})",
         "Unknown permissions mode \"additive\" in the session scenario file."},
        {"{" + base + R"(,"permissionsMode":1})",
         "The session scenario file has an invalid \"permissionsMode\" field."},
        {"{" + base + R"(,"apexTests":["A",2]})",
         "The session scenario file has an invalid \"apexTests\" field."},
        {"{" + base + R"(,"permissionContainers":[{"kind":"PROFILE"}]})",
         "The session scenario file has an invalid \"permissionContainers\" field."},
        {"{" + base + R"(,"permissionContainers":[{"kind":"ROLE","apiName":"x"}]})",
         "Unknown permission container kind \"ROLE\" in the session scenario file."},
        {"{" + base + R"(,"deployMode":"FAST","screen":"NOPE"})",
         "Unknown deploy mode \"FAST\" in the session scenario file."},
        {"{" + base + R"(,"screen":"NOPE"})",
         "Unknown screen \"NOPE\" in the session scenario file."},
        {"{" + base + R"(,"screen":3})",
         "The session scenario file has an invalid \"screen\" field."},
        {"{" + base + R"(,"targetHealth":"later"})",
         "Unknown targetHealth \"later\" in the session scenario file."},
    };
    // Streaming the input file on failure shows which case broke.
    for (const Case& c : cases) {
        EXPECT_EQ(error_text(c.file), c.text) << c.file;
    }
    // An unterminated object, text after the value and 100,000 nested brackets are all reported
    // with the parse prefix. Only the prefix is checked because the library's reason follows it.
    EXPECT_TRUE(error_text("{").starts_with("Could not parse the session scenario file: "));
    EXPECT_TRUE(error_text("{} x").starts_with("Could not parse the session scenario file: "));
    EXPECT_TRUE(error_text(std::string(100000, '['))
                    .starts_with("Could not parse the session scenario file: "));
}

TEST(SessionScenarioFile, SizeLimitIsCheckedBeforeReading) {
    platform::ScratchFolder folder;
    const std::filesystem::path at_limit = folder.path() / "at_limit.json";
    {
        // A valid scenario padded with white space to exactly the limit.
        std::string text = R"({"version":1,"capturedAt":0})";
        // Trailing white space is legal JSON, so the padded file is valid and exactly at the
        // limit.
        text.resize(kSessionScenarioSizeLimit, ' ');
        std::ofstream(at_limit, std::ios::binary) << text;
    }
    auto read = read_session_scenario_file(at_limit);
    EXPECT_TRUE(read.has_value());

    const std::filesystem::path over = folder.path() / "over.json";
    {
        std::ofstream out(over, std::ios::binary);
        // This file is only spaces, which is not valid JSON. Getting the TooLarge text instead of
        // a parse error shows the size is checked before the content is read.
        out << std::string(kSessionScenarioSizeLimit + 1, ' ');
    }
    read = read_session_scenario_file(over);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().text(), "The session scenario file is too large (limit 5 MB).");

    read = read_session_scenario_file(folder.path() / "missing.json");
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().text().starts_with("Could not read the session scenario file: "));

    // A string holding this byte gives a Read error, not a Parse error, so the file reader itself
    // refuses the content before parsing.
    const std::filesystem::path latin1 = folder.path() / "latin1.json";
    std::ofstream(latin1, std::ios::binary) << "{\"version\":1,\"capturedAt\":0,\"x\":\"\xE9\"}";
    read = read_session_scenario_file(latin1);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), SessionScenarioError::Kind::Read);
}

// A FIFO with no writer once hung the server's main thread; a NUL cut the path short and read
// another file. Each is refused before anything is read.
TEST(SessionScenarioFile, RefusesWhatIsNotARegularFileOrHoldsANulWithoutBlocking) {
    platform::ScratchFolder folder;
    const std::filesystem::path fifo = folder.path() / "scenario.json";
    // Opening a FIFO for reading with no writer blocks, so the reader has to refuse it without
    // opening it for the test to finish.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path real = folder.path() / "real.json";
    std::ofstream(real, std::ios::binary) << R"({"version":1,"capturedAt":0})";
    // Proves that "real.json" is readable, so the NUL case below would succeed if the path were
    // cut at the NUL.
    ASSERT_TRUE(read_session_scenario_file(real).has_value());

    const struct {
        std::filesystem::path path;
        std::string text;
    } cases[] = {
        {fifo, "Could not read the session scenario file: not a regular file"},
        {"/dev/null", "Could not read the session scenario file: not a regular file"},
        {folder.path() / std::string("real.json\0.txt", 14),
         "Could not read the session scenario file: path contains an interior NUL"},
    };
    for (const auto& c : cases) {
        auto read = read_session_scenario_file(c.path);
        ASSERT_FALSE(read.has_value()) << c.path;
        EXPECT_EQ(read.error().text(), c.text) << c.path;
    }
}

TEST(SessionScenarioFile, FillPlaceholder) {
    EXPECT_EQ(fill_placeholder("Could not write the session file: {0}", "disk full"),
              "Could not write the session file: disk full");
    // The inserted "{0}" is not rescanned, so each of the two placeholders is replaced once.
    EXPECT_EQ(fill_placeholder("{0} and {0}", "{0}"), "{0} and {0}");
    EXPECT_EQ(fill_placeholder("no placeholder {1}", "x"), "no placeholder {1}");
    // Only "{0}" is matched; the outer braces are plain text and stay around the inserted "a".
    EXPECT_EQ(fill_placeholder("{{0}}", "a"), "{a}");
}

} // namespace
} // namespace wrenfold
