/*
 * Tests the query texts and quoting, chunking, the id checks, the reading of query and listing
 * answers, record fields, dependency rows and the chunk counter. Answers are built as CLI outputs
 * from JSON text, so the same checks run as on real command output, and failures are compared by
 * their full error text.
 */
#include "dependency/dependency_queries.h"

#include <gtest/gtest.h>

#include "abort.h"

namespace wrenfold {
namespace {

// The envelope is parsed here from the same JSON, so `parse_cli_envelope` sees what a finished
// command would give; the exit code defaults to success.
CliOutput dependency_queries_answer(const std::string& json, std::int32_t exit_code = 0) {
    CliOutput output;
    output.stdout_text = json;
    output.envelope = DependencyJson::parse(json);
    output.exit_code = exit_code;
    return output;
}

// A result that unexpectedly succeeds shows as "(success)" in the mismatch rather than failing to
// read an error.
std::string dependency_queries_failure_text(const auto& result) {
    return result ? std::string("(success)") : result.error().text();
}

TEST(DependencyQueryTexts, FiveFixedTextsWithQuotedValueLists) {
    const std::vector<std::string> two{"Account", "Invoice__c"};
    EXPECT_EQ(build_dependency_query(DependencyQuery::ObjectsByName, two),
              "SELECT DurableId, QualifiedApiName FROM EntityDefinition WHERE QualifiedApiName IN "
              "('Account', 'Invoice__c')");
    const std::vector<std::string> one{"01I000000000001"};
    EXPECT_EQ(build_dependency_query(DependencyQuery::FieldsByObject, one),
              "SELECT Id, DeveloperName, TableEnumOrId, NamespacePrefix FROM CustomField WHERE "
              "TableEnumOrId IN ('01I000000000001')");
    EXPECT_EQ(build_dependency_query(DependencyQuery::Dependencies, one),
              "SELECT MetadataComponentId, MetadataComponentType, MetadataComponentName, "
              "RefMetadataComponentId, RefMetadataComponentType, RefMetadataComponentName, "
              "RefMetadataComponentNamespace FROM MetadataComponentDependency WHERE "
              "MetadataComponentId IN ('01I000000000001')");
    EXPECT_EQ(build_dependency_query(DependencyQuery::FieldsById, one),
              "SELECT Id, DeveloperName, TableEnumOrId, NamespacePrefix FROM CustomField WHERE Id "
              "IN ('01I000000000001')");
    EXPECT_EQ(build_dependency_query(DependencyQuery::ObjectsByDurableId, one),
              "SELECT DurableId, QualifiedApiName FROM EntityDefinition WHERE DurableId IN "
              "('01I000000000001')");

    // 200 values is one full chunk; 199 commas means each value is separated once and none is
    // empty.
    std::vector<std::string> many;
    for (int i = 0; i < 200; ++i) {
        many.push_back("a" + std::to_string(i));
    }
    const std::string joined = join_quoted_ids(many);
    EXPECT_TRUE(joined.starts_with("'a0', 'a1', "));
    EXPECT_TRUE(joined.ends_with(", 'a199'"));
    EXPECT_EQ(std::count(joined.begin(), joined.end(), ','), 199);
    // A quote can never reach a query: it is a programming fault, not a query.
    EXPECT_THROW(quote_id_literal("O'Brien"), Abort);
}

TEST(DependencyQueryTexts, ChunksOfTwoHundred) {
    // 401 is two full chunks and one left over, which checks both the step and the last, short
    // chunk.
    std::vector<std::string> values(401, "x");
    const auto chunks = chunk_values(values);
    ASSERT_EQ(chunks.size(), 3U);
    EXPECT_EQ(chunks[0].size(), 200U);
    EXPECT_EQ(chunks[1].size(), 200U);
    EXPECT_EQ(chunks[2].size(), 1U);
    EXPECT_TRUE(chunk_values({}).empty());
}

TEST(DependencyQueryValues, IdsAndObjectIds) {
    EXPECT_TRUE(is_dependency_id("01p000000000001"));
    EXPECT_TRUE(is_dependency_id("01p000000000001AAA"));
    EXPECT_FALSE(is_dependency_id("01p00000000001"));    // 14
    EXPECT_FALSE(is_dependency_id("01p000000000001AA")); // 17
    // Both of these texts are 15 characters long, so only the letters-and-digits rule rejects
    // them.
    EXPECT_FALSE(is_dependency_id("01p00000000000\\"));
    EXPECT_FALSE(is_dependency_id("01p00000000000'"));
    EXPECT_EQ(first_15_characters("01p000000000001AAA"), "01p000000000001");
    EXPECT_EQ(first_15_characters("short"), "short");
    EXPECT_TRUE(is_object_id("01I000000000001"));
    EXPECT_TRUE(is_object_id("01I000000000001AAA"));
    EXPECT_FALSE(is_object_id("Account"));
    // 16 characters: the "01I" prefix alone is not enough.
    EXPECT_FALSE(is_object_id("01I0000000000012"));
}

TEST(DependencyQueryAnswer, TotalSizeIsANonNegativeIntegerOrTheRecordCount) {
    struct Case {
        const char* total;
        std::uint64_t expected;
    } cases[] = {{"2000", 2000}, {"\"2000\"", 2},
                 {"2000.0", 2},  {"-1", 2},
                 {"null", 2},    {"true", 2},
                 {"0", 0},       {"18446744073709551615", 18446744073709551615u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        const auto read = read_dependency_query_answer(dependency_queries_answer(
            std::string(R"({"status":0,"result":{"records":[{"Id":"a"},{"Id":"b"}],"totalSize":)") +
            c.total + R"(,"done":true}})"));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->total_size, c.expected);
        EXPECT_EQ(read->records.size(), 2U);
    }
    // With neither totalSize nor done, the count stands in for the total and nothing says rows are
    // missing.
    const auto missing = read_dependency_query_answer(
        dependency_queries_answer(R"({"status":0,"result":{"records":[1,2,3]}})"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->total_size, 3U);
    EXPECT_FALSE(missing->more_rows);
}

TEST(DependencyQueryAnswer, AnAnswerThatSaysRowsAreMissingIsNotWhole) {
    // Each answer trips one signal alone: too few records, `done` false, and a link to more
    // records.
    const char* partial[] = {
        R"({"status":0,"result":{"records":[{}],"totalSize":2000,"done":true}})",
        R"({"status":0,"result":{"records":[{}],"totalSize":1,"done":false}})",
        R"({"status":0,"result":{"records":[{}],"totalSize":1,"done":true,"nextRecordsUrl":"/next"}})",
    };
    for (const char* text : partial) {
        SCOPED_TRACE(text);
        const auto read = read_dependency_query_answer(dependency_queries_answer(text));
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->more_rows);
    }
    // A null nextRecordsUrl with done true and a full count is whole.
    const auto whole = read_dependency_query_answer(dependency_queries_answer(
        R"({"status":0,"result":{"records":[{}],"totalSize":1,"done":true,"nextRecordsUrl":null}})"));
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->more_rows);
}

TEST(DependencyQueryAnswer, ShapeFailuresNameTheCommandAndTheHint) {
    const std::string hint =
        "Verify the selected Salesforce org is authenticated and retry the comparison.";
    // Each shape failure names the command, the failing member and ends with the hint.
    EXPECT_EQ(
        dependency_queries_failure_text(read_dependency_query_answer(
            dependency_queries_answer(R"({"status":0,"result":{"records":null,"totalSize":0}})"))),
        "Salesforce CLI dependency query command returned an invalid response: "
        "result.records is missing or is not an array. " +
            hint);
    EXPECT_EQ(dependency_queries_failure_text(read_dependency_query_answer(
                  dependency_queries_answer(R"({"status":0,"result":[]})"))),
              "Salesforce CLI dependency query command returned an invalid response: result is "
              "missing or is not an object. " +
                  hint);
    EXPECT_EQ(dependency_queries_failure_text(
                  read_dependency_query_answer(dependency_queries_answer(R"({"status":0})"))),
              "Salesforce CLI dependency query command returned an invalid response: result is "
              "missing or is not an object. " +
                  hint);
    // A failed command says so with the command's name.
    EXPECT_TRUE(dependency_queries_failure_text(
                    read_dependency_query_answer(dependency_queries_answer(
                        R"({"status":1,"name":"INVALID_TYPE","message":"bad"})", 1)))
                    .starts_with("Salesforce CLI dependency query command failed (exit code 1"));

    // The listing label and its own detail text are used for the listing answer.
    EXPECT_EQ(dependency_queries_failure_text(read_dependency_listing_answer(
                  dependency_queries_answer(R"({"status":0,"result":{}})"))),
              "Salesforce CLI dependency listing command returned an invalid response: result is "
              "missing or is not an array of metadata entries. " +
                  hint);
    // An empty listing is a valid answer with no entries.
    const auto empty =
        read_dependency_listing_answer(dependency_queries_answer(R"({"status":0,"result":[]})"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // Entries are kept whatever their shape; the discovery skips what it cannot read.
    const auto mixed = read_dependency_listing_answer(
        dependency_queries_answer(R"({"status":0,"result":[1,{"id":"x"},"y"]})"));
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->size(), 3U);
}

TEST(DependencyQueryRecords, FieldsAreNonBlankStringsTrimmed) {
    // A is trimmed, B is blank, C is null, D is a number; E shows a plain value is read unchanged
    // elsewhere.
    const auto record = DependencyJson::parse(R"({"A":"  x  ","B":"   ","C":null,"D":5,"E":"y"})");
    EXPECT_EQ(record_text(record, "A"), "x");
    EXPECT_EQ(record_text(record, "B"), std::nullopt);
    EXPECT_EQ(record_text(record, "C"), std::nullopt);
    EXPECT_EQ(record_text(record, "D"), std::nullopt);
    EXPECT_EQ(record_text(record, "missing"), std::nullopt);
    // A record that is an array or a plain string has no fields, so any field reads as absent.
    EXPECT_EQ(record_text(DependencyJson::parse("[1]"), "A"), std::nullopt);
    EXPECT_EQ(record_text(DependencyJson("text"), "A"), std::nullopt);
}

TEST(DependencyQueryRecords, DependencyRowsTakeFifteenCharacterIds) {
    // The ids are 18 characters and come back cut to 15; the blank name becomes "" and the null
    // namespace absent.
    const auto row = read_component_dependency(DependencyJson::parse(R"({
        "MetadataComponentId":"01p000000000001AAA","RefMetadataComponentId":"00N000000000002AAB",
        "RefMetadataComponentType":"CustomField","RefMetadataComponentName":"   ",
        "RefMetadataComponentNamespace":null})"));
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, (ComponentDependency{"01p000000000001", "00N000000000002", "CustomField", "",
                                         std::nullopt}));
    // RefMetadataComponentType is missing, so no row is read even though both ids are there.
    EXPECT_FALSE(read_component_dependency(DependencyJson::parse(
        R"({"MetadataComponentId":"01p000000000001","RefMetadataComponentId":"x"})")));
    // A record that is not an object yields no row.
    EXPECT_FALSE(read_component_dependency(DependencyJson::parse("42")));

    // An absent namespace sorts before a present one.
    const ComponentDependency plain{"a", "b", "Flow", "F", std::nullopt};
    const ComponentDependency packaged{"a", "b", "Flow", "F", "ns"};
    EXPECT_LT(plain, packaged);
}

TEST(IdChunkCounter, SaturatesAndKeepsTotalAtLeastDone) {
    IdChunkCounter counter;
    // 5,000,000,000 is above the 32-bit range and saturates; a further add does not wrap.
    add_id_chunks(counter, 5'000'000'000ULL);
    EXPECT_EQ(counter.counts().second, 4294967295U);
    add_id_chunks(counter, 1);
    EXPECT_EQ(counter.counts().second, 4294967295U);

    IdChunkCounter unplanned;
    // A chunk finished before any was planned still reports a total of at least one.
    EXPECT_EQ(unplanned.finish(), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
    add_id_chunks(unplanned, 3);
    // The total 1 plus the 3 added gives 4, with 2 done.
    EXPECT_EQ(unplanned.finish(), (std::pair<std::uint32_t, std::uint32_t>{2, 4}));
}

} // namespace
} // namespace wrenfold
