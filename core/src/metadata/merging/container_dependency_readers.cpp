/*
 * Reads ContextDefinition, DecisionTable and PricingRecipe documents in one pass each and collects
 * the objects, fields and other components they depend on. read_document drives the pass: it
 * tracks the open elements, checks the root, refuses a doctype, and calls the reader's start,
 * empty_element, end, piece and reference hooks. run_reader then collects the reader's result
 * through take(). The decision table and pricing recipe readers gather element text through
 * ValueCapture. The context definition reader judges each text piece by the names of its element
 * and that element's parent.
 */
#include "metadata/merging/container_dependency_readers.h"

#include "domain/name_checks.h"
#include "domain/unicode_text.h"
#include "metadata/merging/span_reading.h"
#include "platform/system_path.h"

#include <fmt/format.h>
#include <optional>
#include <utility>
#include <vector>

namespace wrenfold::merging {
namespace {

using xml::XmlEvent;
using xml::XmlEventKind;

// The parts of an open element that the readers compare. is() needs both the name and the
// namespace, so an element with the right local name in another namespace never matches.
struct OpenDependencyElement {
    std::string_view local;
    bool in_metadata = false;

    bool is(std::string_view name) const { return in_metadata && local == name; }
};

using Ancestors = std::vector<OpenDependencyElement>;

// Turns the label into a path so that every error names the component being read.
FieldReadError document_error(std::string_view label, std::string detail) {
    return invalid_document_error(platform::path_from_text(label), std::move(detail));
}

// The reading frame the three readers share: one pass that keeps the open elements, checks the
// first element against `root_name`, refuses a document type declaration, and hands the events to
// `reader`. Each handler sees the open elements around the event; for a start tag they are its
// ancestors (the new element is pushed afterwards), for an end tag what stays open after it.
template <class Reader>
std::expected<void, FieldReadError> read_document(std::string_view label, std::string_view text,
                                                  std::string_view root_name, Reader& reader) {
    // Leading byte order marks are skipped before the XML reader sees the text.
    xml::XmlReader xml_reader(text.substr(byte_order_marks_size(text)));
    Ancestors open;
    bool root_seen = false;
    xml::XmlEvent event;
    while (true) {
        if (auto fault = read_event(xml_reader, event))
            return std::unexpected(document_error(label, std::move(*fault)));
        switch (event.kind) {
        case XmlEventKind::StartTag:
        case XmlEventKind::EmptyElementTag: {
            const OpenDependencyElement element{event.local_name(), in_metadata_namespace(event)};
            // Only the first element is checked against root_name. After that root_seen is true,
            // so later top-level elements are not checked again.
            if (open.empty() && !root_seen) {
                if (!element.is(root_name)) {
                    return std::unexpected(
                        document_error(label, fmt::format("root element must be {}", root_name)));
                }
                root_seen = true;
            }
            // start runs before the push, so the reader sees only the ancestors. An empty-element
            // tag is never pushed and never gets an end call.
            if (event.kind == XmlEventKind::StartTag) {
                reader.start(open, element);
                open.push_back(element);
            } else {
                reader.empty_element();
            }
            break;
        }
        case XmlEventKind::EndTag: {
            const OpenDependencyElement element =
                open.back(); // the reader matched it to its start tag
            // The element is popped before end runs, so the reader sees what stays open. For
            // example, open.size() == 1 at </decisionTableParameters> means that element was a
            // direct child of the root.
            open.pop_back();
            reader.end(open, element);
            break;
        }
        case XmlEventKind::Text:
            // Text and CDATA each reach the reader as a separate piece; how pieces join into a
            // value is up to the reader.
            reader.piece(open, decode_text_or_empty(event.content));
            break;
        case XmlEventKind::CData:
            reader.piece(open, cdata_text_or_empty(event.content));
            break;
        case XmlEventKind::Reference:
            // The reader decides whether to decode a reference, and a failure there ends the whole
            // read.
            if (auto referenced = reader.reference(label, event.content); !referenced)
                return std::unexpected(std::move(referenced.error()));
            break;
        case XmlEventKind::DocumentType:
            return std::unexpected(document_error(label, "doctype is not allowed"));
        case XmlEventKind::EndOfInput:
            // Reaching the end of input with no root, or with elements still open, is an error.
            if (!root_seen)
                return std::unexpected(document_error(label, "document has no root element"));
            if (!open.empty())
                return std::unexpected(document_error(label, "document is not properly closed"));
            return {};
        case XmlEventKind::Comment:
        case XmlEventKind::XmlDeclaration:
        case XmlEventKind::ProcessingInstruction:
            break;
        }
    }
}

// Whether `element` under the innermost open element matches parent/child, both in the
// Metadata API namespace.
bool under(const Ancestors& ancestors, const OpenDependencyElement& element,
           std::string_view parent, std::string_view child) {
    // Checks the immediate parent only; depth has to be checked by the caller.
    return !ancestors.empty() && ancestors.back().is(parent) && element.is(child);
}

// Collects custom objects, other context definitions and hydrated custom fields from a
// ContextDefinition. Each text piece is judged alone by its element and parent names.
class ContextDefinitionReader {
public:
    explicit ContextDefinitionReader(std::string_view own_name) : own_name_(own_name) {}

    // Each contextAttrHydrationDetails starts empty, so an objectName or queryAttribute from an
    // earlier block never pairs with a later one.
    void start(const Ancestors&, const OpenDependencyElement& element) {
        if (element.is("contextAttrHydrationDetails"))
            forget_hydration();
    }
    void empty_element() {}
    void end(const Ancestors&, const OpenDependencyElement& element) {
        if (!element.is("contextAttrHydrationDetails"))
            return;
        // A field is recorded only when both values were seen in the same block and the attribute
        // is a local custom name. For example, objectName Acct__c with queryAttribute Tier__c
        // gives Acct__c.Tier__c, while queryAttribute Name gives nothing. The object name itself
        // is not filtered.
        if (object_name_ && query_attribute_ && query_attribute_->size() >= 3 &&
            query_attribute_->ends_with("__c") && !is_namespaced_custom_name(*query_attribute_)) {
            result_.fields.insert(fmt::format("{}.{}", *object_name_, *query_attribute_));
        }
        forget_hydration();
    }
    // Each piece of text between markup and references is a value of its own.
    void piece(const Ancestors& open, std::string decoded) {
        if (open.size() < 2)
            return; // outside any element, or directly inside the root
        const std::string_view value = trim_white_space(decoded);
        if (value.empty())
            return;
        // open.size() >= 2 here, so the innermost element and its parent both exist.
        const OpenDependencyElement& element = open.back();
        const OpenDependencyElement& parent = open[open.size() - 2];
        const auto is_path = [&](std::string_view parent_name, std::string_view child_name) {
            return parent.is(parent_name) && element.is(child_name);
        };
        if (is_path("contextNodeMappings", "object")) {
            if (is_local_custom_object_name(value))
                result_.objects.emplace(value);
        } else if (is_path("contextNodeMappings", "mappedContextDefinition") ||
                   is_path("contextDefinitionReferences", "referenceContextDefinition")) {
            // The definition's own name, names ending in __stdctx and names with a namespace
            // prefix are skipped, so only other local definitions are recorded.
            if (value != own_name_ && !value.ends_with("__stdctx") && !has_namespace_prefix(value))
                result_.context_definitions.emplace(value);
        } else if (is_path("contextAttrHydrationDetails", "objectName")) {
            // A later objectName in the same block overwrites the earlier one, and the same holds
            // for queryAttribute.
            object_name_ = std::string(value);
        } else if (is_path("contextAttrHydrationDetails", "queryAttribute")) {
            query_attribute_ = std::string(value);
        }
    }
    // References are passed over: the text around one makes two separate values.
    std::expected<void, FieldReadError> reference(std::string_view, std::string_view) { return {}; }

    // Moves the result out; run_reader calls this once, after the pass.
    ContextDefinitionDependencies take() { return std::move(result_); }

private:
    void forget_hydration() {
        object_name_.reset();
        query_attribute_.reset();
    }

    std::string_view own_name_;
    std::optional<std::string> object_name_;
    std::optional<std::string> query_attribute_;
    ContextDefinitionDependencies result_;
};

// Collects the text of the element being captured, from its start tag to its end tag. Any other
// start tag and any empty-element tag end the capture; references are decoded only inside it,
// where an entity other than the five predefined ones fails the reader.
template <class Slot> class ValueCapture {
public:
    // Called at every start tag. Passing no slot clears the capture, which is how a nested start
    // tag ends the capture of its parent.
    void begin(std::optional<Slot> slot) {
        slot_ = slot;
        text_.clear();
    }
    void stop() { slot_.reset(); }
    void piece(std::string decoded) {
        if (slot_)
            text_ += decoded;
    }
    // Inside a capture the reference is decoded into the captured text, so text on both sides of
    // it joins into one value, unlike in ContextDefinitionReader.
    std::expected<void, FieldReadError> reference(std::string_view label, std::string_view name) {
        if (!slot_)
            return {};
        return decode_xml_text(name, text_, platform::path_from_text(label));
    }
    // At an end tag: the captured slot and its trimmed value, when there is a non-empty one.
    std::optional<std::pair<Slot, std::string>> finish() {
        // Called at every end tag. The slot is cleared even when the value is blank, so the next
        // element starts without a capture.
        if (!slot_)
            return std::nullopt;
        const Slot slot = *slot_;
        slot_.reset();
        const std::string_view value = trim_white_space(text_);
        if (value.empty())
            return std::nullopt;
        return std::pair{slot, std::string(value)};
    }

private:
    std::optional<Slot> slot_;
    std::string text_;
};

// Records the source object, each parameter's domain object and field name, and each source
// criteria field name. These become objects and fields only in take(), after the whole document
// has been read, so a sourceObject that appears after the parameters still applies to them.
class DecisionTableReader {
public:
    void start(const Ancestors& ancestors, const OpenDependencyElement& element) {
        const std::size_t depth = ancestors.size();
        std::optional<Slot> slot;
        // depth is the number of ancestors: 1 means the element is a direct child of the root, 2
        // means it sits inside a direct child of the root.
        if (depth == 1 && under(ancestors, element, "DecisionTable", "sourceObject")) {
            slot = Slot::SourceObject;
        } else if (depth == 2 &&
                   under(ancestors, element, "decisionTableParameters", "domainObject")) {
            slot = Slot::DomainObject;
        } else if (depth == 2 &&
                   under(ancestors, element, "decisionTableParameters", "fieldName")) {
            slot = Slot::FieldName;
        } else if (depth == 2 &&
                   under(ancestors, element, "decisionTableSourceCriterias", "sourceFieldName")) {
            slot = Slot::SourceFieldName;
        }
        capture_.begin(slot);
        // Each decisionTableParameters block starts with no domain object and no field name.
        if (depth == 1 && element.is("decisionTableParameters"))
            parameter_ = {};
    }
    void empty_element() { capture_.stop(); }
    void end(const Ancestors& open, const OpenDependencyElement& element) {
        if (auto value = capture_.finish()) {
            switch (value->first) {
            case Slot::SourceObject:
                source_object_ = std::move(value->second);
                break;
            case Slot::DomainObject:
                parameter_.domain_object = std::move(value->second);
                break;
            case Slot::FieldName:
                parameter_.field_name = std::move(value->second);
                break;
            case Slot::SourceFieldName:
                source_field_names_.push_back(std::move(value->second));
                break;
            }
        }
        if (open.size() == 1 && element.is("decisionTableParameters")) {
            // A domain object is kept as an object candidate even without a field name. A field
            // name without a domain object is kept with an empty object and is resolved against
            // sourceObject in take().
            if (parameter_.domain_object)
                object_candidates_.push_back(*parameter_.domain_object);
            if (parameter_.field_name) {
                parameters_.emplace_back(std::move(parameter_.domain_object),
                                         std::move(*parameter_.field_name));
            }
            parameter_ = {};
        }
    }
    void piece(const Ancestors&, std::string decoded) { capture_.piece(std::move(decoded)); }
    std::expected<void, FieldReadError> reference(std::string_view label, std::string_view name) {
        return capture_.reference(label, name);
    }

    // Fields use the source object even when it is not a local custom object. For example, a
    // parameter with no domainObject and fieldName Score__c under sourceObject Account gives
    // Account.Score__c, while Account itself is not listed as an object.
    DecisionTableDependencies take() {
        DecisionTableDependencies result;
        if (source_object_ && is_local_custom_object_name(*source_object_))
            result.objects.insert(*source_object_);
        for (const auto& candidate : object_candidates_) {
            if (is_local_custom_object_name(candidate))
                result.objects.insert(candidate);
        }
        for (const auto& [domain_object, field_name] : parameters_) {
            if (domain_object) {
                add_custom_field_reference(result.fields, *domain_object, field_name);
            } else if (source_object_) {
                add_custom_field_reference(result.fields, *source_object_, field_name);
            }
        }
        // Without a sourceObject, the source criteria field names and any parameters lacking a
        // domain object add nothing.
        if (source_object_) {
            for (const auto& field_name : source_field_names_)
                add_custom_field_reference(result.fields, *source_object_, field_name);
        }
        return result;
    }

private:
    enum class Slot { SourceObject, DomainObject, FieldName, SourceFieldName };
    struct Parameter {
        std::optional<std::string> domain_object;
        std::optional<std::string> field_name;
    };

    ValueCapture<Slot> capture_;
    Parameter parameter_;
    std::optional<std::string> source_object_;
    std::vector<std::string> object_candidates_;
    // Each pair is a parameter's domain object, if any, and its field name.
    std::vector<std::pair<std::optional<std::string>, std::string>> parameters_;
    std::vector<std::string> source_field_names_;
};

// Captures the default pricing procedure directly under the root and each lookup table name inside
// a pricingRecipeTableMapping under the root. Values are stored trimmed and are not filtered.
class PricingRecipeReader {
public:
    void start(const Ancestors& ancestors, const OpenDependencyElement& element) {
        const std::size_t depth = ancestors.size();
        std::optional<Slot> slot;
        if (depth == 1 &&
            under(ancestors, element, "PricingRecipe", "defaultPricingProcedureDeveloperName")) {
            slot = Slot::Procedure;
        } else if (depth == 2 && under(ancestors, element, "pricingRecipeTableMapping",
                                       "lookupTableDeveloperName")) {
            slot = Slot::LookupTable;
        }
        capture_.begin(slot);
    }
    void empty_element() { capture_.stop(); }
    void end(const Ancestors&, const OpenDependencyElement&) {
        // The slot decides which collection receives the value.
        if (auto value = capture_.finish()) {
            (value->first == Slot::Procedure ? result_.procedures : result_.lookup_tables)
                .insert(std::move(value->second));
        }
    }
    void piece(const Ancestors&, std::string decoded) { capture_.piece(std::move(decoded)); }
    std::expected<void, FieldReadError> reference(std::string_view label, std::string_view name) {
        return capture_.reference(label, name);
    }

    PricingRecipeDependencies take() { return std::move(result_); }

private:
    enum class Slot { Procedure, LookupTable };

    ValueCapture<Slot> capture_;
    PricingRecipeDependencies result_;
};

// Takes the reader by value, so each read starts with fresh state. The result type follows take().
template <class Reader>
auto run_reader(std::string_view label, std::string_view text, std::string_view root_name,
                Reader reader) -> std::expected<decltype(reader.take()), FieldReadError> {
    if (auto read = read_document(label, text, root_name, reader); !read)
        return std::unexpected(std::move(read.error()));
    return reader.take();
}

} // namespace

// Requires the __c suffix, and is_namespaced_custom_name must not match. For example, Invoice__c
// passes and Account fails.
bool is_local_custom_object_name(std::string_view name) {
    return name.size() >= 3 && name.ends_with("__c") && !is_namespaced_custom_name(name);
}

// A field containing a dot, such as Owner.Tier__c, is skipped, so only a custom field directly on
// the object is recorded. The object is not checked here.
void add_custom_field_reference(std::set<std::string>& fields, std::string_view object,
                                std::string_view field) {
    if (field.find('.') == std::string_view::npos && field.size() >= 3 && field.ends_with("__c") &&
        !is_namespaced_custom_name(field)) {
        fields.insert(fmt::format("{}.{}", object, field));
    }
}

// component_name labels any error and is also the own name excluded from the context definition
// references.
std::expected<ContextDefinitionDependencies, FieldReadError>
read_context_definition_children(std::string_view component_name, std::string_view text) {
    return run_reader(component_name, text, "ContextDefinition",
                      ContextDefinitionReader(component_name));
}

std::expected<DecisionTableDependencies, FieldReadError>
read_decision_table_children(std::string_view component_name, std::string_view text) {
    return run_reader(component_name, text, "DecisionTable", DecisionTableReader());
}

std::expected<PricingRecipeDependencies, FieldReadError>
read_pricing_recipe_children(std::string_view component_name, std::string_view text) {
    return run_reader(component_name, text, "PricingRecipe", PricingRecipeReader());
}

} // namespace wrenfold::merging
