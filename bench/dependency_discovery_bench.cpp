// Dependency discovery speed. The reference readers and the document dependency discovery on
// generated documents (2 000 custom fields, 200 layouts, 200 expression sets, 100 context
// definitions), each beside a libxml2 SAX2 pass over the same bytes in the same run; the row
// dependency discovery at 10 000 and 50 000 rows, whose time should grow with the rows; and the
// org dependency discovery against a counting in-process runner, whose calls must be the fewest
// the chunking allows and whose second run through the result cache must start no process.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/cli_result_cache.h"
#include "cli/command_gateway.h"
#include "dependency/context_definition_references.h"
#include "dependency/document_dependencies.h"
#include "dependency/expression_set_references.h"
#include "dependency/member_references.h"
#include "dependency/object_references.h"
#include "dependency/org_dependency_discovery.h"
#include "dependency/row_dependencies.h"
#include "support/fake_tooling_org.h"

namespace {

using wrenfold::ComparisonRow;
using wrenfold::ComponentDocument;
using wrenfold::ComponentKey;
using wrenfold::ComponentSelection;
using wrenfold::DependencyWarnings;
using wrenfold::MetadataType;
using wrenfold::RowChange;

MetadataType type_of(std::string_view id) {
    // The id must name a known type, because the lookup's result is dereferenced without a check.
    return *wrenfold::metadata_type_from_id(id);
}

std::string xml(std::string_view root, std::string_view body) {
    // The root name is used twice, as {0}, for both the opening and the closing tag. The body must
    // already carry its own indentation and trailing newline.
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<{0} "
                       "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n{1}</{0}>\n",
                       root, body);
}

ComponentDocument make_document(MetadataType type, std::string name, std::string text) {
    ComponentDocument document;
    document.metadata_type = type;
    document.name = std::move(name);
    document.text = std::move(text);
    // The path is simply the component name. The generated documents never exist on disk.
    document.path = document.name;
    return document;
}

// A lookup, a roll-up summary or a picklist, by turns.
std::string field_text(std::size_t i) {
    // Objects cycle through 97 names (i % 97), matching the object part of the name the corpus
    // gives field i. Lookups and summaries therefore point at the field's own object.
    const std::string object = fmt::format("Object{}__c", i % 97);
    std::string body = fmt::format("    <fullName>Field{}__c</fullName>\n"
                                   "    <description>Generated field {} for the benchmark, with a "
                                   "description long enough to look real.</description>\n"
                                   "    <externalId>false</externalId>\n"
                                   "    <label>Field {}</label>\n",
                                   i, i, i);
    // The field kind rotates with i % 3. A remainder of 0 gives a lookup with a filter, 1 a
    // roll-up summary over three fields of the object, and 2 a restricted picklist. For example, i
    // = 5 gives remainder 2, a picklist on value set Regions5, and only 13 value set names occur
    // (i % 13).
    switch (i % 3) {
    case 0:
        body += fmt::format("    <deleteConstraint>SetNull</deleteConstraint>\n"
                            "    <referenceTo>{}</referenceTo>\n"
                            "    <relationshipLabel>Things</relationshipLabel>\n"
                            "    <relationshipName>Things{}</relationshipName>\n"
                            "    <lookupFilter>\n        <active>true</active>\n"
                            "        <filterItems>\n            <field>{}.Status__c</field>\n"
                            "            <operation>equals</operation>\n"
                            "            <value>Open</value>\n        </filterItems>\n"
                            "        <isOptional>false</isOptional>\n    </lookupFilter>\n"
                            "    <type>Lookup</type>\n",
                            object, i, object);
        break;
    case 1:
        body += fmt::format("    <summarizedField>{0}.Amount__c</summarizedField>\n"
                            "    <summaryFilterItems>\n        <field>{0}.Kind__c</field>\n"
                            "        <operation>equals</operation>\n        <value>A</value>\n"
                            "    </summaryFilterItems>\n"
                            "    <summaryForeignKey>{0}.Parent__c</summaryForeignKey>\n"
                            "    <summaryOperation>sum</summaryOperation>\n"
                            "    <type>Summary</type>\n",
                            object);
        break;
    default:
        body += fmt::format("    <required>false</required>\n    <type>Picklist</type>\n"
                            "    <valueSet>\n        <restricted>true</restricted>\n"
                            "        <valueSetName>Regions{}</valueSetName>\n    </valueSet>\n",
                            i % 13);
        break;
    }
    return xml("CustomField", body);
}

std::string layout_text(std::size_t i) {
    std::string body;
    // Each layout has 4 sections of 2 columns with 5 items each, 40 items in all. The first item
    // of every column is Name, and the rest are F{section}_{item}__c, so all 200 layouts name the
    // same 32 custom fields.
    for (int section = 0; section < 4; ++section) {
        body += fmt::format("    <layoutSections>\n        <label>Section {}</label>\n", section);
        for (int column = 0; column < 2; ++column) {
            body += "        <layoutColumns>\n";
            for (int item = 0; item < 5; ++item) {
                body += fmt::format("            <layoutItems>\n"
                                    "                <behavior>Edit</behavior>\n"
                                    "                <field>{}</field>\n"
                                    "            </layoutItems>\n",
                                    item == 0 ? std::string("Name")
                                              : fmt::format("F{}_{}__c", section, item));
            }
            body += "        </layoutColumns>\n";
        }
        body += "        <style>TwoColumnsTopToBottom</style>\n    </layoutSections>\n";
    }
    // The four related lists are named by both the layout index and the list number, so no two
    // layouts share a related list.
    for (int list = 0; list < 4; ++list) {
        body += fmt::format("    <relatedLists>\n        <fields>NAME</fields>\n"
                            "        <fields>Amount__c</fields>\n"
                            "        <relatedList>Child{}_{}__c.Parent__c</relatedList>\n"
                            "        <sortField>Rank__c</sortField>\n    </relatedLists>\n",
                            i, list);
    }
    return xml("Layout", body);
}

std::string expression_set_text(std::size_t i, bool version) {
    std::string body;
    if (version) {
        // A version names its definition as Pricing{i / 2}. For example, i = 7 names Pricing3, the
        // definition the corpus builds at i = 6.
        body += fmt::format("    <expressionSetDefinition>Pricing{}</expressionSetDefinition>\n",
                            i / 2);
    }
    // Context references cycle through 17 names (i % 17), all among the 100 context definitions
    // the corpus builds.
    body += fmt::format("    <contextDefinitions>Context{}</contextDefinitions>\n", i % 17);
    for (int step = 0; step < 8; ++step) {
        // Each of the eight steps names a decision table Table{i % 31}_{step}, so the 200
        // expression sets share 31 × 8 = 248 table names.
        body += fmt::format("    <steps>\n        <name>Step{}</name>\n"
                            "        <actionType>DecisionTable</actionType>\n"
                            "        <parameters>\n            <name>DTName</name>\n"
                            "            <type>Literal</type>\n"
                            "            <value>Table{}_{}</value>\n        </parameters>\n"
                            "        <parameters>\n            <name>Quantity</name>\n"
                            "            <type>Variable</type>\n"
                            "            <value>Qty</value>\n        </parameters>\n"
                            "    </steps>\n",
                            step, i % 31, step);
    }
    return xml(version ? "ExpressionSetDefinitionVersion" : "ExpressionSetDefinition", body);
}

std::string context_definition_text(std::size_t i) {
    std::string body = "    <contextDefinitionVersions>\n        <contextNodes>\n";
    for (int node = 0; node < 10; ++node) {
        // Node k points at Object{k}__c and Field{k}__c and maps to Context{(i + k) % 100}. Node 0
        // therefore maps a definition to itself, and i = 95, k = 7 wraps to Context2.
        body += fmt::format("            <contextAttributes>\n"
                            "                <contextAttrHydrationDetails>\n"
                            "                    <objectName>Object{0}__c</objectName>\n"
                            "                    <queryAttribute>Field{0}__c</queryAttribute>\n"
                            "                </contextAttrHydrationDetails>\n"
                            "            </contextAttributes>\n"
                            "            <contextNodeMappings>\n"
                            "                <object>Object{0}__c</object>\n"
                            "                <mappedContextDefinition>Context{1}"
                            "</mappedContextDefinition>\n"
                            "            </contextNodeMappings>\n",
                            node, (i + node) % 100);
    }
    body += "        </contextNodes>\n    </contextDefinitionVersions>\n";
    return xml("ContextDefinition", body);
}

struct Corpus {
    std::vector<ComponentDocument> fields;
    std::vector<ComponentDocument> layouts;
    std::vector<ComponentDocument> expression_sets;
    std::vector<ComponentDocument> context_definitions;
    std::vector<ComparisonRow> rows;

    static const Corpus& get() {
        // The corpus is built once, on first use, through a function-local static. The private
        // constructor means get() is the only way to reach it.
        static const Corpus corpus;
        return corpus;
    }

private:
    Corpus() {
        for (std::size_t i = 0; i < 2000; ++i) {
            // The name's object part, Object{i % 97}__c, matches the object that field_text writes
            // into the same document.
            fields.push_back(make_document(MetadataType::CustomField,
                                           fmt::format("Object{}__c.Field{}__c", i % 97, i),
                                           field_text(i)));
        }
        for (std::size_t i = 0; i < 200; ++i) {
            layouts.push_back(make_document(
                MetadataType::Layout, fmt::format("Object{}__c-Layout {}", i, i), layout_text(i)));
        }
        const MetadataType definition = type_of("ExpressionSetDefinition");
        const MetadataType version = type_of("ExpressionSetDefinitionVersion");
        for (std::size_t i = 0; i < 200; ++i) {
            // Definitions and versions alternate. An even i gives definition Pricing{i / 2} and
            // the following odd i gives its version Pricing{i / 2}_V1, so there are 100 of each,
            // each version paired with the definition just before it.
            const bool is_version = i % 2 == 1;
            expression_sets.push_back(make_document(is_version ? version : definition,
                                                    is_version ? fmt::format("Pricing{}_V1", i / 2)
                                                               : fmt::format("Pricing{}", i / 2),
                                                    expression_set_text(i, is_version)));
        }
        const MetadataType context = type_of("ContextDefinition");
        for (std::size_t i = 0; i < 100; ++i) {
            context_definitions.push_back(
                make_document(context, fmt::format("Context{}", i), context_definition_text(i)));
        }
        // Every document is copied into a deployable Add row, in the order fields, layouts,
        // expression sets, context definitions: 2,000 + 200 + 200 + 100 = 2,500 rows.
        for (const auto* documents : {&fields, &layouts, &expression_sets, &context_definitions}) {
            for (const ComponentDocument& document : *documents) {
                ComparisonRow row;
                row.component = document;
                row.change = RowChange::Add;
                row.deployable = true;
                rows.push_back(std::move(row));
            }
        }
    }
};

// The total text size feeds SetBytesProcessed, which puts the libxml2 pass and each reader on the
// same bytes-per-second scale.
std::int64_t total_size(const std::vector<ComponentDocument>& documents) {
    std::int64_t size = 0;
    for (const ComponentDocument& document : documents) {
        size += static_cast<std::int64_t>(document.text.size());
    }
    return size;
}

// The yardstick: libxml2 reading the same bytes with namespaces and counting what it sees.
void libxml2_sax(benchmark::State& state, const std::vector<ComponentDocument>& documents) {
    // The parser is initialised at the start of each benchmark that uses it, before any document
    // is parsed.
    xmlInitParser();
    xmlSAXHandler handler{};
    // Setting XML_SAX2_MAGIC makes libxml2 call the namespace-aware startElementNs and
    // endElementNs callbacks instead of the SAX1 ones.
    handler.initialized = XML_SAX2_MAGIC;
    // The callbacks count elements that have a namespace URI and add up character data lengths
    // into the caller's counter. This gives the pass real per-event work to set against the
    // readers.
    handler.startElementNs = [](void* context, const xmlChar*, const xmlChar*, const xmlChar* uri,
                                int, const xmlChar**, int, int, const xmlChar**) {
        *static_cast<std::size_t*>(context) += uri != nullptr ? 1 : 0;
    };
    handler.endElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
    handler.characters = [](void* context, const xmlChar*, int length) {
        *static_cast<std::size_t*>(context) += static_cast<std::size_t>(length);
    };
    for (auto _ : state) {
        for (const ComponentDocument& document : documents) {
            std::size_t seen = 0;
            // A nonzero return means libxml2 failed on the document. The benchmark then stops with
            // an error instead of timing a partial pass.
            if (xmlSAXUserParseMemory(&handler, &seen, document.text.data(),
                                      static_cast<int>(document.text.size())) != 0) {
                state.SkipWithError("libxml2 refused a document");
                return;
            }
            benchmark::DoNotOptimize(seen);
        }
    }
    // Bytes processed is iterations times the total text size, the same measure reader_pass and
    // expansion_pass report.
    state.SetBytesProcessed(state.iterations() * total_size(documents));
}

template <class Read>
void reader_pass(benchmark::State& state, const std::vector<ComponentDocument>& documents,
                 Read&& read) {
    for (auto _ : state) {
        for (const ComponentDocument& document : documents) {
            auto result = read(document);
            // Any result that tests false, meaning a document the reader could not handle, ends
            // the benchmark with an error. None is expected from the generated texts.
            if (!result) {
                state.SkipWithError("a generated document could not be read");
                return;
            }
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetBytesProcessed(state.iterations() * total_size(documents));
}

template <class Expand>
void expansion_pass(benchmark::State& state, const std::vector<ComponentDocument>& documents,
                    Expand&& expand) {
    // The same empty selection is built once and passed to every expansion call.
    const ComponentSelection selection;
    for (auto _ : state) {
        DependencyWarnings warnings;
        auto keys = expand(documents, selection, warnings);
        benchmark::DoNotOptimize(keys);
        // Any warning ends the benchmark, reporting the first entry's text. The generated corpus
        // is expected to produce none.
        if (!warnings.empty()) {
            state.SkipWithError(warnings.entries().front().c_str());
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * total_size(documents));
}

// ---- 2 000 custom fields ----

void fields_libxml2_sax(benchmark::State& state) {
    libxml2_sax(state, Corpus::get().fields);
}
void fields_read_field_summary_references(benchmark::State& state) {
    reader_pass(state, Corpus::get().fields, [](const ComponentDocument& document) {
        return wrenfold::read_field_summary_references(document.name, document.text);
    });
}
void fields_expand_field_references(benchmark::State& state) {
    expansion_pass(state, Corpus::get().fields,
                   [](const auto& documents, const auto& selection, auto& warnings) {
                       return wrenfold::expand_field_references(documents, selection, warnings);
                   });
}
void fields_expand_object_field_references(benchmark::State& state) {
    expansion_pass(state, Corpus::get().fields,
                   [](const auto& documents, const auto& selection, auto& warnings) {
                       return wrenfold::expand_object_field_references(documents, selection,
                                                                       warnings);
                   });
}
void fields_expand_global_value_set(benchmark::State& state) {
    expansion_pass(state, Corpus::get().fields,
                   [](const auto& documents, const auto& selection, auto& warnings) {
                       return wrenfold::expand_global_value_set(documents, selection, warnings);
                   });
}
BENCHMARK(fields_libxml2_sax)->Unit(benchmark::kMillisecond);
BENCHMARK(fields_read_field_summary_references)->Unit(benchmark::kMillisecond);
BENCHMARK(fields_expand_field_references)->Unit(benchmark::kMillisecond);
BENCHMARK(fields_expand_object_field_references)->Unit(benchmark::kMillisecond);
BENCHMARK(fields_expand_global_value_set)->Unit(benchmark::kMillisecond);

// ---- 200 layouts ----

void layouts_libxml2_sax(benchmark::State& state) {
    libxml2_sax(state, Corpus::get().layouts);
}
void layouts_expand_layout_references(benchmark::State& state) {
    // expand_layout_references takes no warnings argument, so it is timed directly instead of
    // through expansion_pass.
    const ComponentSelection selection;
    for (auto _ : state) {
        auto keys = wrenfold::expand_layout_references(Corpus::get().layouts, selection);
        benchmark::DoNotOptimize(keys);
    }
    state.SetBytesProcessed(state.iterations() * total_size(Corpus::get().layouts));
}
BENCHMARK(layouts_libxml2_sax)->Unit(benchmark::kMillisecond);
BENCHMARK(layouts_expand_layout_references)->Unit(benchmark::kMillisecond);

// ---- 200 expression sets ----

void expression_sets_libxml2_sax(benchmark::State& state) {
    libxml2_sax(state, Corpus::get().expression_sets);
}
void expression_sets_read_expression_set_references(benchmark::State& state) {
    reader_pass(state, Corpus::get().expression_sets, [](const ComponentDocument& document) {
        return wrenfold::read_expression_set_references(document.name, document.text);
    });
}
void expression_sets_expand_expression_set(benchmark::State& state) {
    expansion_pass(state, Corpus::get().expression_sets,
                   [](const auto& documents, const auto& selection, auto& warnings) {
                       return wrenfold::expand_expression_set(documents, selection, warnings);
                   });
}
BENCHMARK(expression_sets_libxml2_sax)->Unit(benchmark::kMillisecond);
BENCHMARK(expression_sets_read_expression_set_references)->Unit(benchmark::kMillisecond);
BENCHMARK(expression_sets_expand_expression_set)->Unit(benchmark::kMillisecond);

// ---- 100 context definitions ----

void context_definitions_libxml2_sax(benchmark::State& state) {
    libxml2_sax(state, Corpus::get().context_definitions);
}
void context_definitions_expand_context_definition(benchmark::State& state) {
    expansion_pass(state, Corpus::get().context_definitions,
                   [](const auto& documents, const auto& selection, auto& warnings) {
                       return wrenfold::expand_context_definition(documents, selection, warnings);
                   });
}
BENCHMARK(context_definitions_libxml2_sax)->Unit(benchmark::kMillisecond);
BENCHMARK(context_definitions_expand_context_definition)->Unit(benchmark::kMillisecond);

// ---- the document dependency discovery over all of them ----

void all_documents_libxml2_sax(benchmark::State& state) {
    std::vector<ComponentDocument> all;
    // The row documents are copied into one vector before libxml2_sax starts its timed loop, so
    // the copying is not measured.
    for (const ComparisonRow& row : Corpus::get().rows) {
        all.push_back(*row.component);
    }
    libxml2_sax(state, all);
}
void all_documents_discover_document_dependencies(benchmark::State& state) {
    const auto& rows = Corpus::get().rows;
    // The byte total is summed once, outside the timed loop.
    std::int64_t bytes = 0;
    for (const ComparisonRow& row : rows) {
        bytes += static_cast<std::int64_t>(row.component->text.size());
    }
    for (auto _ : state) {
        DependencyWarnings warnings;
        auto pairs = wrenfold::discover_document_dependencies(rows, warnings);
        benchmark::DoNotOptimize(pairs);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(all_documents_libxml2_sax)->Unit(benchmark::kMillisecond);
BENCHMARK(all_documents_discover_document_dependencies)->Unit(benchmark::kMillisecond);

// ---- the row dependency discovery at 10 000 and 50 000 rows ----

// Groups of ten rows around one new object: six fields (two of them lookups to the next
// object), a record type, a small layout, a class the org outcome links to a field, a flow.
std::vector<ComparisonRow> generated_rows(std::size_t count, wrenfold::DependencyOutcome& outcome) {
    const MetadataType record_type = type_of("RecordType");
    std::vector<ComparisonRow> rows;
    rows.reserve(count);
    const auto add = [&rows](MetadataType type, std::string name, std::string text) {
        ComparisonRow row;
        row.component = make_document(type, std::move(name), std::move(text));
        row.change = RowChange::Add;
        row.deployable = true;
        rows.push_back(std::move(row));
    };
    // The size check runs only before each group, so the last group can overshoot, and the resize
    // below trims the extra rows. Each group adds 10 rows, so 10,000 rows are exactly 1,000
    // groups.
    for (std::size_t group = 0; rows.size() < count; ++group) {
        const std::string object = fmt::format("Object{}__c", group);
        const std::string next = fmt::format("Object{}__c", group + 1);
        add(MetadataType::CustomObject, object, xml("CustomObject", "    <label>x</label>\n"));
        for (int f = 0; f < 6; ++f) {
            // Only fields F0 and F1 are lookups, to the object of the next group. The last group's
            // lookups point at an object no row creates.
            const std::string body =
                f < 2 ? fmt::format("    <referenceTo>{}</referenceTo>\n    <type>Lookup</type>\n",
                                    next)
                      : std::string("    <type>Text</type>\n");
            add(MetadataType::CustomField, fmt::format("{}.F{}__c", object, f),
                xml("CustomField", body));
        }
        add(record_type, object + ".Standard", xml("RecordType", "    <active>true</active>\n"));
        add(MetadataType::Layout, object + "-Layout",
            xml("Layout", "    <layoutSections><layoutColumns><layoutItems><field>F2__c</field>"
                          "</layoutItems></layoutColumns></layoutSections>\n"));
        // The class has empty text, so its only dependency is the one recorded in the outcome
        // below, on field F3 of its group's object.
        add(MetadataType::ApexClass, fmt::format("Class{}", group), "");
        outcome.dependencies[ComponentKey{MetadataType::ApexClass, fmt::format("Class{}", group)}]
            .insert(ComponentKey{MetadataType::CustomField, object + ".F3__c"});
    }
    rows.resize(count);
    return rows;
}

void discover_row_dependencies_rows(benchmark::State& state) {
    // The outcome is built in place inside an optional, the form discover_row_dependencies takes,
    // and generated_rows fills it through the reference.
    std::optional<wrenfold::DependencyOutcome> outcome(std::in_place);
    const std::vector<ComparisonRow> rows =
        generated_rows(static_cast<std::size_t>(state.range(0)), *outcome);
    std::size_t edges = 0;
    for (auto _ : state) {
        DependencyWarnings warnings;
        auto found = wrenfold::discover_row_dependencies(rows, outcome, {}, warnings);
        // Only the edge count of the last iteration is reported, as `requiring_rows`.
        edges = found.edges.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["requiring_rows"] = static_cast<double>(edges);
    // Items processed is iterations times the row count, so the two sizes can be compared per row.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(discover_row_dependencies_rows)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The document part alone, over the same rows: its time too should grow with the rows.
void document_dependencies_rows(benchmark::State& state) {
    // generated_rows also fills an outcome, which the document discovery itself never receives.
    wrenfold::DependencyOutcome outcome;
    const std::vector<ComparisonRow> rows =
        generated_rows(static_cast<std::size_t>(state.range(0)), outcome);
    for (auto _ : state) {
        DependencyWarnings warnings;
        auto pairs = wrenfold::discover_document_dependencies(rows, warnings);
        benchmark::DoNotOptimize(pairs);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(document_dependencies_rows)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// ---- the org dependency discovery against a counting runner ----

std::size_t chunks(std::size_t values) {
    // Ceiling division, so a partial last chunk still costs a call and zero values cost none. For
    // example, with a chunk size of 200, 450 values need (450 + 199) / 200 = 3 chunks.
    return (values + wrenfold::kDependencyChunkSize - 1) / wrenfold::kDependencyChunkSize;
}

void org_discovery_calls(benchmark::State& state) {
    using wrenfold::testing::CountingRunner;
    using wrenfold::testing::dependency_record;
    using wrenfold::testing::FakeToolingOrg;
    // 450 objects with 4 fields each give 1,800 selected fields, which is the range the classes'
    // (c * 7) % 1800 field references fall into.
    constexpr std::size_t kObjects = 450;
    constexpr std::size_t kFieldsPerObject = 4;
    constexpr std::size_t kClasses = 900;
    constexpr std::size_t kFlows = 120;
    constexpr std::size_t kOtherObjects = 230; // referenced, not selected: phases 4 and 5

    FakeToolingOrg org;
    std::vector<ComponentKey> components;
    for (std::size_t o = 0; o < kObjects; ++o) {
        const std::string name = fmt::format("Object{}__c", o);
        const std::string id = fmt::format("01I{:012}AAA", o);
        org.objects[name] = id;
        components.push_back({MetadataType::CustomObject, name});
        for (std::size_t f = 0; f < kFieldsPerObject; ++f) {
            // Field ids are numbered o * kFieldsPerObject + f, covering 0 to 1799 without gaps, so
            // each class reference lands on a selected field.
            org.fields.push_back({fmt::format("00N{:012}AAA", o * kFieldsPerObject + f),
                                  fmt::format("F{}", f), id, std::nullopt});
            components.push_back({MetadataType::CustomField, fmt::format("{}.F{}__c", name, f)});
        }
    }
    for (std::size_t o = 0; o < kOtherObjects; ++o) {
        // The unselected objects and their fields are offset by 100,000, so their ids never
        // collide with the ids numbered from 0.
        const std::string id = fmt::format("01I{:012}AAA", 100000 + o);
        org.objects[fmt::format("Other{}__c", o)] = id;
        org.fields.push_back({fmt::format("00N{:012}AAA", 100000 + o), "Ref", id, std::nullopt});
    }
    for (std::size_t c = 0; c < kClasses; ++c) {
        const std::string name = fmt::format("Class{}", c);
        const std::string id = fmt::format("01p{:012}", c);
        org.listings["ApexClass"].emplace_back(name, id + "AAA");
        components.push_back({MetadataType::ApexClass, name});
        // Each class gets three dependency rows. They are one selected field, the Ref field of
        // unselected object c % 230, and flow c % 120, which is among the 120 listed flows.
        auto& rows = org.dependencies[id];
        rows.push_back(
            dependency_record(id, fmt::format("00N{:012}AAA", (c * 7) % 1800), "CustomField", "F"));
        rows.push_back(dependency_record(
            id, fmt::format("00N{:012}AAA", 100000 + c % kOtherObjects), "CustomField", "Ref"));
        rows.push_back(dependency_record(id, fmt::format("300{:012}AAA", c % kFlows), "Flow",
                                         fmt::format("Flow{}", c % kFlows)));
    }
    for (std::size_t f = 0; f < kFlows; ++f) {
        org.listings["Flow"].emplace_back(fmt::format("Flow{}", f), fmt::format("300{:012}AAA", f));
        components.push_back({MetadataType::Flow, fmt::format("Flow{}", f)});
    }
    // Phase 1: object names; the listings of ApexClass and Flow; phase 2: the field objects;
    // phase 3: every component's id; phase 4: the referenced fields of the other objects;
    // phase 5: those objects.
    const std::size_t ids = kObjects + kObjects * kFieldsPerObject + kClasses + kFlows;
    // The 2 counts the single ApexClass listing and the single Flow listing. Every other phase
    // costs as many calls as its values need chunks.
    const std::size_t expected = chunks(kObjects) + 2 + chunks(kObjects) + chunks(ids) +
                                 chunks(kOtherObjects) + chunks(kOtherObjects);

    auto runner = std::make_shared<CountingRunner>(org);
    auto cache = wrenfold::new_cli_result_cache();
    cache->reset(true);
    const wrenfold::CliGateway gateway("sf", runner, nullptr, cache);
    const wrenfold::NeverCancelled never;
    std::size_t first_run = 0;
    std::size_t second_run = 0;
    for (auto _ : state) {
        // The cache is reset before each iteration, so the first discovery cannot reuse results
        // from the previous iteration and the second can only reuse the first's.
        cache->reset(true);
        // The runner's count grows across iterations, so each run's calls are taken as differences
        // from this starting value.
        const std::size_t before = runner->call_count();
        wrenfold::DependencyQueryContext first(gateway, std::chrono::seconds(120));
        auto answer = wrenfold::auto_select_dependencies(first, "dev", components, never);
        first_run = runner->call_count() - before;
        // The second run gets a fresh query context, so anything it avoids running must come
        // through the cache shared by the gateway.
        wrenfold::DependencyQueryContext second(gateway, std::chrono::seconds(120));
        auto again = wrenfold::auto_select_dependencies(second, "dev", components, never);
        second_run = runner->call_count() - before - first_run;
        // The run is rejected unless both answers exist, the first holds a DependencyOutcome, and
        // the second equals it.
        if (!answer || !std::holds_alternative<wrenfold::DependencyOutcome>(*answer) || !again ||
            *again != *answer) {
            state.SkipWithError("the discovery did not select the same components twice");
            return;
        }
        benchmark::DoNotOptimize(answer);
    }
    state.counters["calls"] = static_cast<double>(first_run);
    state.counters["fewest_calls"] = static_cast<double>(expected);
    state.counters["second_run_calls"] = static_cast<double>(second_run);
    // These checks use the counts from the final iteration. Any difference from the chunking
    // minimum, or any process started by the second run, marks the benchmark as failed.
    if (first_run != expected || second_run != 0) {
        state.SkipWithError("the discovery made more calls than the chunking needs");
    }
}
BENCHMARK(org_discovery_calls)->Unit(benchmark::kMillisecond);

} // namespace
