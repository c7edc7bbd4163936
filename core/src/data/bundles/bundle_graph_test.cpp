/*
 * Tests read_bundle_graph against a scripted gateway. GraphOrg holds a small org's bundle
 * products, groups, components, tags and model rows. Its install method registers a handler that
 * answers each query by its FROM clause and filters the records by the values in the query's IN
 * list. graph_read builds a fresh gateway for each read, so a test can change the org and read
 * again. The cases cover the early exits, free-text names, tagging through each kind of record, a
 * child bundle keeping its own components across row orders and chunks, the chunked query
 * sequence, and failure and cancellation.
 */
#include "data/bundles/bundle_graph.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scripted_record_gateway.h"

namespace wrenfold::data {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using testing::ScriptedRecordGateway;

// The quoted values of a query's IN list (test values hold no quotes or commas).
std::vector<std::string> graph_in_values(std::string_view soql) {
    // Takes the text between the first "IN (" and the next ")", then reads one quoted value at a
    // time. Each value runs from after its opening quote to the next quote; the parser then skips
    // that quote and two more characters. For "'a', 'b'" it yields a, then b, and the final
    // remove_prefix is capped at the list's size so it ends on an empty list.
    const auto open = soql.find("IN (");
    const auto close = soql.find(')', open);
    std::vector<std::string> values;
    std::string_view list = soql.substr(open + 4, close - open - 4);
    while (!list.empty()) {
        const auto end = list.find('\'', 1);
        values.emplace_back(list.substr(1, end - 1));
        list.remove_prefix(std::min(list.size(), end + 3));
    }
    return values;
}

// A small org answering the graph's queries from its records; `reversed` answers every query
// with its rows in the opposite order.
struct GraphOrg {
    struct Product {
        std::string id, name;
    };
    // A group's child stays empty and is never sent, since the handler puts ChildProductId only on
    // component rows.
    struct Child {
        std::string id, parent, child; // child empty: a group
    };
    struct Tag {
        std::string model, reference;
    };
    std::vector<Product> bundles;
    std::vector<Child> groups;
    std::vector<Child> components;
    std::vector<Tag> tags;
    // By default one model, Id 9QLm with API name Rules, outside any namespace.
    std::vector<Json> models{Json{{"Id", "9QLm"}, {"ApiName", "Rules"}}};
    bool reversed = false;

    // The handler captures `this`, so the org must outlive every query made through the gateway;
    // graph_read keeps both alive for one read.
    void install(ScriptedRecordGateway& gateway) const {
        // Registers ExpressionSet so the describe finds the object and the read goes past it.
        gateway.object("", "ExpressionSet");
        gateway.handle([this](std::string_view, std::string_view soql)
                           -> std::optional<RecordGatewayResult<std::vector<Json>>> {
            std::vector<Json> rows;
            // The model query has no IN list, so it is answered with the model rows as they stand.
            if (soql.find("FROM ExpressionSet ") != std::string_view::npos) {
                rows = models;
            } else {
                const auto values = graph_in_values(soql);
                const auto in = [&values](const std::string& v) {
                    return std::find(values.begin(), values.end(), v) != values.end();
                };
                if (soql.find("FROM Product2") != std::string_view::npos) {
                    for (const Product& p : bundles) {
                        if (in(p.name)) {
                            rows.push_back(Json{{"Id", p.id}, {"Name", p.name}});
                        }
                    }
                } else if (soql.find("FROM ProductComponentGroup") != std::string_view::npos) {
                    for (const Child& g : groups) {
                        if (in(g.parent)) {
                            rows.push_back(Json{{"Id", g.id}, {"ParentProductId", g.parent}});
                        }
                    }
                } else if (soql.find("FROM ProductRelatedComponent") != std::string_view::npos) {
                    for (const Child& c : components) {
                        if (in(c.parent)) {
                            rows.push_back(Json{{"Id", c.id},
                                                {"ParentProductId", c.parent},
                                                {"ChildProductId", c.child}});
                        }
                    }
                } else if (soql.find("FROM ExpressionSetConstraintObj") != std::string_view::npos) {
                    for (const Tag& t : tags) {
                        if (in(t.reference)) {
                            rows.push_back(Json{{"ExpressionSetId", t.model},
                                                {"ReferenceObjectId", t.reference}});
                        }
                    }
                }
            }
            // Reversal applies to the model rows as well as to every IN-list answer.
            if (reversed) {
                std::reverse(rows.begin(), rows.end());
            }
            return rows;
        });
    }
};

// A fresh gateway, the alias "src" and a check that never cancels, so each call sees only the
// org's current records.
RecordGatewayResult<BundleGraph> graph_read(const GraphOrg& org,
                                            const std::set<std::string>& names) {
    ScriptedRecordGateway gateway;
    org.install(gateway);
    NeverCancelled never;
    return read_bundle_graph(gateway, "src", names, never);
}

TEST(BundleGraph, NothingToAskOrNothingToFindEndsEarly) {
    ScriptedRecordGateway gateway;
    NeverCancelled never;
    EXPECT_EQ(read_bundle_graph(gateway, "src", {}, never), BundleGraph{});
    // With no names, the function returns before any call.
    EXPECT_TRUE(gateway.calls().empty());

    // No ExpressionSet object: one describe.
    EXPECT_EQ(read_bundle_graph(gateway, "src", {"Laptop"}, never), BundleGraph{});
    EXPECT_THAT(gateway.calls(), ElementsAre("describe src: ExpressionSet"));

    // Only namespaced models or names that cannot be component names: two calls.
    gateway.clear_log();
    // Four model rows, each failing one filter: a namespace, the API name "a/b", no ApiName, and
    // no Id.
    gateway.object("", "ExpressionSet")
        .answer("SELECT Id, Name, ApiName, ExpressionSetDefinition.NamespacePrefix FROM "
                "ExpressionSet WHERE UsageType = 'Constraint' ORDER BY ApiName",
                {Json::parse(R"({"Id":"9QL1","ApiName":"Pkg","ExpressionSetDefinition":
                    {"NamespacePrefix":"ns"}})"),
                 Json::parse(R"({"Id":"9QL2","ApiName":"a/b"})"), Json::parse(R"({"Id":"9QL3"})"),
                 Json::parse(R"({"ApiName":"NoId"})")});
    EXPECT_EQ(read_bundle_graph(gateway, "src", {"Laptop"}, never), BundleGraph{});
    // The describe and the model query only: no product query follows once no model is left.
    EXPECT_EQ(gateway.calls().size(), 2u);
}

TEST(BundleGraph, ProductNamesAreFreeText) {
    // A product's name may hold what no file or component name may: the bundle is still asked
    // for, and its model found.
    GraphOrg org;
    org.bundles = {{"01tM", "Monitor 27\"/Stand"}};
    org.tags = {{"9QLm", "01tM"}};
    ScriptedRecordGateway gateway;
    org.install(gateway);
    NeverCancelled never;
    // Only the single quote would need anything special in the IN list, and this name has none, so
    // the product row matches.
    const auto graph = read_bundle_graph(gateway, "src", {"Monitor 27\"/Stand"}, never);
    ASSERT_TRUE(graph.has_value());
    EXPECT_THAT(*graph, ElementsAre(Pair("Rules", std::set<std::string>{"Monitor 27\"/Stand"})));
}

TEST(BundleGraph, ModelsTagBundlesThroughTheirRecords) {
    GraphOrg org;
    org.models.push_back(Json{{"Id", "9QLo"}, {"ApiName", "Other"}});
    org.models.push_back(Json{{"Id", "9QLx"}, {"ApiName", "Outside"}});
    // Laptop has two products, and 01tA1 wins as the lower Id. So 0yG2 under 01tA2 is never asked
    // about, and 9QLm's tag on it adds nothing beyond 0yG1's.
    org.bundles = {{"01tA2", "Laptop"}, {"01tA1", "Laptop"}, {"01tD", "Desk"}};
    org.groups = {{"0yG1", "01tA1", ""}, {"0yG2", "01tA2", ""}};
    org.components = {{"0dS1", "01tA1", "01tRAM"}, {"0dS2", "01tD", "01tRAM"}};
    // Traced: 9QLm on 0yG1 gives Rules {Laptop}. 9QLo on 01tRAM gives Other {Desk, Laptop},
    // because both 0dS1 and 0dS2 name 01tRAM as their child. 9QLx points outside every bundle, and
    // 9QLu is no listed model.
    org.tags = {{"9QLm", "0yG1"},
                {"9QLo", "01tRAM"},
                {"9QLm", "0yG2"},
                {"9QLx", "01tZZ"},
                {"9QLu", "01tA1"}};
    // Both row orders must give the same graph.
    for (const bool reversed : {false, true}) {
        org.reversed = reversed;
        // Of two bundles named alike only the lower Id counts; a product two bundles contain
        // lists both; unknown models and records outside the bundles add nothing.
        EXPECT_THAT(*graph_read(org, {"Desk", "Laptop", "Missing"}),
                    ElementsAre(Pair("Other", std::set<std::string>{"Desk", "Laptop"}),
                                Pair("Rules", std::set<std::string>{"Laptop"})))
            << reversed;
    }
}

// A child bundle's own components never take its parent's name, whatever the order of rows and
// chunks; the child product itself lists both.
TEST(BundleGraph, AChildBundleKeepsItsOwnComponents) {
    GraphOrg org;
    org.models.push_back(Json{{"Id", "9QLc"}, {"ApiName", "ChildRules"}});
    org.bundles = {{"01tP", "Parent"}, {"01tC", "Child"}};
    org.components = {{"0dSp", "01tP", "01tC"}, {"0dSc", "01tC", "01tX"}};
    // Traced: 0dSp adds Parent to 01tC's entry, so ChildRules on 01tC gets both names. 0dSc takes
    // only Child from its owner, so Rules gets Child alone.
    org.tags = {{"9QLm", "0dSc"}, {"9QLc", "01tC"}};
    for (const bool reversed : {false, true}) {
        org.reversed = reversed;
        EXPECT_THAT(*graph_read(org, {"Child", "Parent"}),
                    ElementsAre(Pair("ChildRules", std::set<std::string>{"Child", "Parent"}),
                                Pair("Rules", std::set<std::string>{"Child"})));
        // Without the child selected, the tag on its component leads nowhere.
        EXPECT_THAT(*graph_read(org, {"Parent"}),
                    ElementsAre(Pair("ChildRules", std::set<std::string>{"Parent"})));
    }
    // The same across chunks: 300 more bundles put the two products in different chunks, in
    // either order of their Ids.
    for (const auto& [parent_id, child_id] :
         {std::pair<std::string, std::string>{"01tP", "01tC"}, {"01tC", "01tP"}}) {
        GraphOrg big;
        big.models = org.models;
        big.models.push_back(Json{{"Id", "9QLm"}, {"ApiName", "Rules"}});
        std::set<std::string> names{"Child", "Parent"};
        // The 300 filler bundles also add 300 names, so the name chunks split too.
        for (int i = 0; i < 300; ++i) {
            const std::string name = "B" + std::to_string(1000 + i);
            big.bundles.push_back({"01tF" + std::to_string(1000 + i), name});
            names.insert(name);
        }
        big.bundles.push_back({parent_id, "Parent"});
        big.bundles.push_back({child_id, "Child"});
        // Bundle Ids sort as 01tC, then 01tF1000 to 01tF1299, then 01tP. The first chunk of 200
        // therefore holds 01tC and the second holds 01tP, and swapping the Ids swaps which of
        // parent and child is read first.
        big.components = {{"0dSp", parent_id, child_id}, {"0dSc", child_id, "01tX"}};
        big.tags = {{"9QLm", "0dSc"}, {"9QLc", child_id}};
        EXPECT_THAT(*graph_read(big, names),
                    ElementsAre(Pair("ChildRules", std::set<std::string>{"Child", "Parent"}),
                                Pair("Rules", std::set<std::string>{"Child"})));
    }
}

TEST(BundleGraph, QueriesComeInChunksInTheirOrder) {
    GraphOrg org;
    std::set<std::string> names;
    // Names B1000 to B1200 and Ids 01t1000 to 01t1200: one past a full chunk of 200.
    for (int i = 0; i < 201; ++i) {
        const std::string name = "B" + std::to_string(1000 + i);
        names.insert(name);
        org.bundles.push_back({"01t" + std::to_string(1000 + i), name});
    }
    // 201 names, 201 Ids, and 202 reference Ids (201 products, one group).
    org.groups = {{"0yG", "01t1000", ""}};
    ScriptedRecordGateway gateway;
    org.install(gateway);
    NeverCancelled never;
    ASSERT_TRUE(read_bundle_graph(gateway, "src", names, never));
    std::vector<std::string> shape;
    // Each query is reduced to its object, plus the count of its IN values or "-" when it has
    // none; the describe is not among the queries.
    for (const std::string& soql : gateway.queries()) {
        const auto from = soql.find(" FROM ") + 6;
        shape.push_back(soql.substr(from, soql.find(' ', from) - from) + " " +
                        (soql.find("IN (") == std::string::npos
                             ? std::string("-")
                             : std::to_string(graph_in_values(soql).size())));
    }
    EXPECT_THAT(shape,
                ElementsAre("ExpressionSet -", "Product2 200", "Product2 1",
                            "ProductComponentGroup 200", "ProductRelatedComponent 200",
                            "ProductComponentGroup 1", "ProductRelatedComponent 1",
                            "ExpressionSetConstraintObj 200", "ExpressionSetConstraintObj 2"));
    // 2 + names/200 + 2 ids/200 + refs/200, every figure rounded up.
    EXPECT_EQ(gateway.calls().size(), 2u + 2u + 4u + 2u);
}

TEST(BundleGraph, AFailureOrACancellationEndsTheCall) {
    GraphOrg org;
    org.bundles = {{"01tA", "Laptop"}};
    org.tags = {{"9QLm", "01tA"}};
    ScriptedRecordGateway failing;
    org.install(failing);
    // Fails only the group query for 01tA, so the product query succeeds and the failure comes
    // from the middle stage.
    failing.fail("SELECT Id, ParentProductId FROM ProductComponentGroup WHERE ParentProductId IN "
                 "('01tA')",
                 RecordGatewayError::failed("boom"));
    NeverCancelled never;
    EXPECT_EQ(read_bundle_graph(failing, "src", {"Laptop"}, never),
              std::unexpected(RecordGatewayError::failed("boom")));

    // A check that always reports cancellation makes the whole call end with the cancelled error.
    struct Cancelled final : CancelCheck {
        bool is_cancelled() const override { return true; }
    } cancelled;
    ScriptedRecordGateway gateway;
    org.install(gateway);
    EXPECT_EQ(read_bundle_graph(gateway, "src", {"Laptop"}, cancelled),
              std::unexpected(RecordGatewayError::cancelled()));
}

} // namespace
} // namespace wrenfold::data
