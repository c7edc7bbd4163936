/*
 * Tests the restriction of comparison rows to a selection, and the org entry helper. Each test
 * builds rows from bare keys with row_restriction_row, writes the dependency maps and the
 * selection by hand, and calls restrict_rows_to_selection once. It then compares the surviving
 * rows as name and required-by pairs through kept(), which keeps row order. The fixed cases pin
 * the first-requirer rule, layout element matching, blocked dependencies and the pulling in of new
 * objects by their fields. A seeded randomised case checks that nothing left in the maps names a
 * component without a row.
 */
#include "app/comparison/row_restriction.h"

#include <gtest/gtest.h>

#include <random>

namespace wrenfold {
namespace {

// The default change is Update, so an object row built without an explicit change is never pulled
// in by its fields. Every row is marked deployable.
ComparisonRow row_restriction_row(MetadataType type, std::string name,
                                  RowChange change = RowChange::Update) {
    ComparisonRow out;
    out.component = RowDocument::for_key(ComponentKey{type, std::move(name)});
    out.change = change;
    out.deployable = true;
    return out;
}

ComponentKey row_restriction_key(MetadataType type, std::string name) {
    return ComponentKey{type, std::move(name)};
}

// One surviving row as the tests compare it; an empty required_by means the row was selected
// itself rather than pulled in.
struct Kept {
    std::string name;
    std::optional<std::string> required_by;
    bool operator==(const Kept&) const = default;
};

// Keeps row order, so the expectations also check that the restriction compacts rows in place
// without reordering them.
std::vector<Kept> kept(const std::vector<ComparisonRow>& rows) {
    std::vector<Kept> out;
    for (const auto& r : rows) {
        out.push_back({r.name(), r.required_by});
    }
    return out;
}

// Lets gtest print a mismatching Kept as "C <- A" or "A <- (selected)" rather than as raw bytes.
void PrintTo(const Kept& k, std::ostream* os) {
    *os << k.name << " <- " << k.required_by.value_or("(selected)");
}

const auto kRowRestrictionApex = MetadataType::ApexClass;
const auto kRowRestrictionField = MetadataType::CustomField;
const auto kRowRestrictionObject = MetadataType::CustomObject;

// Traced: A and B are seeded in row order, so the queue is A, B. A reaches C first, giving C <- A.
// B then finds A and C already kept and adds D, giving D <- B. C's edge to D changes nothing
// because D is already kept. Unrelated requires A but is not kept itself, so its edge entry and
// its unresolved entry both go.
TEST(RestrictRows, SeedsDependenciesAndTheFirstRequirer) {
    std::vector<ComparisonRow> rows = {row_restriction_row(kRowRestrictionApex, "A"),
                                       row_restriction_row(kRowRestrictionApex, "B"),
                                       row_restriction_row(kRowRestrictionApex, "C"),
                                       row_restriction_row(kRowRestrictionApex, "D"),
                                       row_restriction_row(kRowRestrictionApex, "Unrelated")};
    const ComponentSelection selection = {{kRowRestrictionApex, {"A", "B"}}};
    // A requires C; B requires C and D and A; C requires D.
    DependencyEdges edges = {{row_restriction_key(kRowRestrictionApex, "A"),
                              {row_restriction_key(kRowRestrictionApex, "C")}},
                             {row_restriction_key(kRowRestrictionApex, "B"),
                              {row_restriction_key(kRowRestrictionApex, "A"),
                               row_restriction_key(kRowRestrictionApex, "C"),
                               row_restriction_key(kRowRestrictionApex, "D")}},
                             {row_restriction_key(kRowRestrictionApex, "C"),
                              {row_restriction_key(kRowRestrictionApex, "D")}},
                             {row_restriction_key(kRowRestrictionApex, "Unrelated"),
                              {row_restriction_key(kRowRestrictionApex, "A")}}};
    // Only the unresolved entry of a kept row survives, which the size check below pins at one.
    UnresolvedReferences unresolved = {
        {row_restriction_key(kRowRestrictionApex, "A"), {{"Flow X", "missing"}}},
        {row_restriction_key(kRowRestrictionApex, "Unrelated"), {{"Flow Y", "missing"}}}};
    restrict_rows_to_selection(rows, selection, edges, unresolved, {});
    EXPECT_EQ(kept(rows), (std::vector<Kept>{
                              {"A", std::nullopt}, {"B", std::nullopt}, {"C", "A"}, {"D", "B"}}));
    EXPECT_FALSE(edges.contains(row_restriction_key(kRowRestrictionApex, "Unrelated")));
    EXPECT_EQ(unresolved.size(), 1U);
    EXPECT_TRUE(unresolved.contains(row_restriction_key(kRowRestrictionApex, "A")));
}

// Layout rows are matched by the part before "::", so both Account-Main element rows are selected.
// Account-Other has no "::" and is matched whole, so it is not selected.
TEST(RestrictRows, BlockedDependenciesAndLayoutElements) {
    std::vector<ComparisonRow> rows = {
        row_restriction_row(MetadataType::Layout, "Account-Main::field:Name"),
        row_restriction_row(MetadataType::Layout, "Account-Main::relatedList:Cases"),
        row_restriction_row(MetadataType::Layout, "Account-Other"),
        row_restriction_row(kRowRestrictionObject, "Invoice__c"),
        row_restriction_row(kRowRestrictionObject, "Quote__c")};
    const ComponentSelection selection = {{MetadataType::Layout, {"Account-Main"}}};
    DependencyEdges edges;
    UnresolvedReferences unresolved;
    // Invoice__c is required by a kept row; Quote__c by a row that is not kept.
    const BlockedDependencies blocked = {
        {row_restriction_key(kRowRestrictionObject, "Invoice__c"),
         row_restriction_key(MetadataType::Layout, "Account-Main::field:Name")},
        {row_restriction_key(kRowRestrictionObject, "Quote__c"),
         row_restriction_key(MetadataType::Layout, "Account-Other")}};
    // Invoice__c is kept with the field element row as its requirer. Quote__c's requirer is not
    // kept, so Quote__c goes along with Account-Other.
    restrict_rows_to_selection(rows, selection, edges, unresolved, blocked);
    EXPECT_EQ(kept(rows), (std::vector<Kept>{{"Account-Main::field:Name", std::nullopt},
                                             {"Account-Main::relatedList:Cases", std::nullopt},
                                             {"Invoice__c", "Account-Main::field:Name"}}));
}

// Selecting Invoice__c and Account under CustomField selects their field rows only, not the object
// rows of the same names.
TEST(RestrictRows, NewObjectsArePulledInByTheirFields) {
    std::vector<ComparisonRow> rows = {
        row_restriction_row(kRowRestrictionField, "Invoice__c.Total__c", RowChange::Add),
        row_restriction_row(kRowRestrictionField, "Invoice__c.Amount__c", RowChange::Add),
        row_restriction_row(kRowRestrictionField, "Invoice__c.Other__c", RowChange::Add),
        row_restriction_row(kRowRestrictionObject, "Invoice__c", RowChange::Add),
        row_restriction_row(kRowRestrictionObject, "Account", RowChange::Update),
        row_restriction_row(kRowRestrictionField, "Account.Tier__c", RowChange::Add),
        row_restriction_row(kRowRestrictionApex, "InvoiceService"),
    };
    // The object row, once in, requires the service.
    DependencyEdges edges = {{row_restriction_key(kRowRestrictionObject, "Invoice__c"),
                              {row_restriction_key(kRowRestrictionApex, "InvoiceService")}}};
    UnresolvedReferences unresolved;
    const ComponentSelection selection = {{kRowRestrictionField, {"Invoice__c", "Account"}}};
    restrict_rows_to_selection(rows, selection, edges, unresolved, {});
    // The new object Invoice__c is named after the field whose name sorts first: Amount__c, ahead
    // of Other__c and Total__c, whatever the row order. Once it is kept, the next round of the
    // loop follows its edge, so InvoiceService is named after it. The Account object is an Update,
    // so it stays out and its row is dropped.
    EXPECT_EQ(kept(rows), (std::vector<Kept>{{"Invoice__c.Total__c", std::nullopt},
                                             {"Invoice__c.Amount__c", std::nullopt},
                                             {"Invoice__c.Other__c", std::nullopt},
                                             {"Invoice__c", "Invoice__c.Amount__c"},
                                             {"Account.Tier__c", std::nullopt},
                                             {"InvoiceService", "Invoice__c"}}));
    // Every kept field of the new object gets an edge to it, not only the field the object is
    // named after.
    for (const char* field :
         {"Invoice__c.Total__c", "Invoice__c.Amount__c", "Invoice__c.Other__c"}) {
        EXPECT_EQ(
            edges[row_restriction_key(kRowRestrictionField, field)],
            (std::set<ComponentKey>{row_restriction_key(kRowRestrictionObject, "Invoice__c")}))
            << field;
    }
    // An existing object (UPDATE) is not pulled in.
    EXPECT_FALSE(edges.contains(row_restriction_key(kRowRestrictionField, "Account.Tier__c")));
}

// With an empty selection nothing is seeded, so every row goes. A's edge entry is erased because A
// is not kept, and its unresolved entry goes with it.
TEST(RestrictRows, NoSelectionRemovesEverything) {
    std::vector<ComparisonRow> rows = {row_restriction_row(kRowRestrictionApex, "A")};
    DependencyEdges edges = {{row_restriction_key(kRowRestrictionApex, "A"),
                              {row_restriction_key(kRowRestrictionApex, "B")}}};
    UnresolvedReferences unresolved = {
        {row_restriction_key(kRowRestrictionApex, "A"), {{"x", "y"}}}};
    restrict_rows_to_selection(rows, {}, edges, unresolved, {});
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(edges.empty());
    EXPECT_TRUE(unresolved.empty());
}

// Whatever the rows, selection and maps, what remains only names components that kept a row.
TEST(RestrictRows, RandomisedNothingNamesAComponentWithoutARow) {
    // The fixed seed makes every round repeat identically, so a failure reproduces.
    std::mt19937 random(20240611);
    const std::vector<MetadataType> types = {kRowRestrictionApex, kRowRestrictionField,
                                             kRowRestrictionObject, MetadataType::Flow};
    for (int round = 0; round < 200; ++round) {
        std::vector<ComponentKey> universe;
        for (int i = 0; i < 40; ++i) {
            const MetadataType type = types[random() % types.size()];
            // Field owners are drawn from the same five Obj names as the object rows, so some
            // fields share an object that has an Add row and exercise the object pull-in.
            std::string name =
                type == kRowRestrictionField
                    ? "Obj" + std::to_string(random() % 5) + "__c.F" + std::to_string(i) + "__c"
                : type == kRowRestrictionObject ? "Obj" + std::to_string(i % 5) + "__c"
                                                : "N" + std::to_string(i);
            universe.push_back(row_restriction_key(type, std::move(name)));
        }
        std::vector<ComparisonRow> rows;
        for (const auto& k : universe) {
            // A key without a row can still appear in the edges, unresolved and blocked maps, and
            // the pruning must drop it from each.
            if (random() % 4 != 0) { // some keys have no row
                rows.push_back(row_restriction_row(
                    k.metadata_type, k.name, random() % 2 ? RowChange::Add : RowChange::Update));
            }
        }
        ComponentSelection selection;
        DependencyEdges edges;
        UnresolvedReferences unresolved;
        BlockedDependencies blocked;
        for (int i = 0; i < 60; ++i) {
            const auto& a = universe[random() % universe.size()];
            const auto& b = universe[random() % universe.size()];
            edges[a].insert(b);
            // Every fifth edge also gives its required key an unresolved entry, and records b as
            // the requirer of a among the blocked dependencies; try_emplace keeps the first
            // requirer drawn.
            if (i % 5 == 0) {
                unresolved[b].push_back({"label", "message"});
                blocked.try_emplace(a, b);
            }
            // Every seventh edge selects its requiring key by owner, the way selection_name
            // matches it: a field by the object before the dot.
            if (i % 7 == 0) {
                const std::string owner = a.metadata_type == kRowRestrictionField
                                              ? a.name.substr(0, a.name.find('.'))
                                              : a.name;
                selection[a.metadata_type].insert(owner);
            }
        }
        // The copy taken before the call is what both edge checks below compare against.
        const DependencyEdges before = edges;
        restrict_rows_to_selection(rows, selection, edges, unresolved, blocked);
        std::set<ComponentKey> with_row;
        for (const auto& r : rows) {
            with_row.insert(r.key());
        }
        // Pruning loses nothing between kept rows, and adds only a field's edge to its object.
        for (const auto& [requiring, required] : before) {
            for (const auto& k : required) {
                if (with_row.contains(requiring) && with_row.contains(k)) {
                    EXPECT_TRUE(edges.contains(requiring) && edges.at(requiring).contains(k))
                        << requiring.name << " -> " << k.name;
                }
            }
        }
        // Any edge not in the copy must be a field's edge to its own object, recognised by the
        // "Object." prefix of the field name.
        for (const auto& [requiring, required] : edges) {
            for (const auto& k : required) {
                const bool original =
                    before.contains(requiring) && before.at(requiring).contains(k);
                const bool own_object = requiring.metadata_type == kRowRestrictionField &&
                                        k.metadata_type == kRowRestrictionObject &&
                                        requiring.name.starts_with(k.name + ".");
                EXPECT_TRUE(original || own_object) << requiring.name << " -> " << k.name;
            }
        }
        // An entry whose required keys were all pruned must be erased, not left as an empty set.
        for (const auto& [requiring, required] : edges) {
            EXPECT_TRUE(with_row.contains(requiring)) << requiring.name;
            EXPECT_FALSE(required.empty());
            for (const auto& k : required) {
                EXPECT_TRUE(with_row.contains(k)) << k.name;
            }
        }
        for (const auto& [requiring, list] : unresolved) {
            EXPECT_TRUE(with_row.contains(requiring)) << requiring.name;
        }
    }
}

// The org entry carries the three texts as given, no instance URL, and the kind Other.
TEST(RestrictRows, OrgEntries) {
    const OrgSummary entry = make_org_entry("dev", "a@dev", "00D1");
    EXPECT_EQ(entry.alias, "dev");
    EXPECT_EQ(entry.username, "a@dev");
    EXPECT_EQ(entry.org_id, "00D1");
    EXPECT_EQ(entry.instance_url, std::nullopt);
    EXPECT_EQ(entry.kind, OrgKind::Other);
}

} // namespace
} // namespace wrenfold
