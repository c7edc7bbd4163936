// What every reference reader of the dependency expansion shares: the result gathered in key
// order without the keys already selected, the warning texts for unreadable documents and
// invalid names, and the one streaming pass over a document that the dependency readers of
// summary fields, custom metadata records, dataset links and expression sets build on.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dependency/dependency_warnings.h"
#include "metadata/document_reader.h"
#include "metadata/xml_reader.h"
#include "metadata_types/metadata_type.h"
#include "platform/system_path.h"

namespace wrenfold {

// Whether the selection holds exactly this key: the type's entry names it byte for byte.
bool is_selected(const ComponentSelection& selection, const ComponentKey& key);

// The keys in set order.
std::vector<ComponentKey> collect_component_keys(const std::set<ComponentKey>& keys);

// Every name held under any type of the selection, once, less the names in `excluded`.
std::set<std::string> selection_keys(const ComponentSelection& selection,
                                     const std::set<std::string>& excluded);

// The keys one reader call finds, each once, never one the working selection holds.
class ReferenceKeys {
public:
    explicit ReferenceKeys(const ComponentSelection& selection) : selection_(selection) {}

    void add(ComponentKey key);
    // The field key of an object, (CustomField, object): the custom fields of that object.
    void add_field_key(std::string_view object);
    // The object's own key when its name gives a kind (`object_type_of_api_name`).
    void add_object_key(std::string_view object);
    std::vector<ComponentKey> collect() const { return collect_component_keys(keys_); }

private:
    const ComponentSelection& selection_;
    std::set<ComponentKey> keys_;
};

// "Could not parse {kind} '{name}'; its dependencies were not followed."
std::string could_not_parse_warning(std::string_view kind, std::string_view name);
// "{what} name '{name}' referenced by [{referrer} ]'{document}' is not a valid member name; it
// was not followed."
std::string invalid_name_warning(std::string_view what, std::string_view name,
                                 std::string_view referrer, std::string_view document);

// The kinds the could-not-parse warnings name.
inline constexpr std::string_view kCustomFieldKind = "custom field";
inline constexpr std::string_view kPermissionSetGroupKind = "Permission Set Group";
inline constexpr std::string_view kCustomMetadataRecordKind = "Custom Metadata record";
inline constexpr std::string_view kDecisionTableKind = "Decision Table";
inline constexpr std::string_view kDatasetLinkKind = "Decision Table Dataset Link";
inline constexpr std::string_view kExpressionSetKind = "Expression Set";
inline constexpr std::string_view kPricingRecipeKind = "Pricing Recipe";
inline constexpr std::string_view kContextDefinitionKind = "Context Definition";
inline constexpr std::string_view kProductBundleKind = "Product Bundle";

// ---- The streaming pass of the dependency readers ----

// One open element of the pass.
struct ReferenceElement {
    // After the first ":", as written in the input. Only ever compared with ASCII names, which
    // bytes that are not UTF-8 can never equal, so it needs no decoding.
    std::string_view local_name;
    bool in_metadata = false;   // the Metadata API namespace (or the tooling one)
    bool metadata_path = false; // it and every ancestor in that namespace

    bool is(std::string_view name) const { return in_metadata && local_name == name; }
};

// The text gathered for the element being captured, and which capture it is (0: none).
class ReferenceCapture {
public:
    bool active() const { return target_ != 0; }
    int target() const { return target_; }
    void start(int target) {
        target_ = target;
        text_.clear();
    }
    void stop() {
        target_ = 0;
        text_.clear();
    }
    std::string& text() { return text_; }

private:
    int target_ = 0;
    std::string text_;
};

struct ReferencePassRoot {
    std::span<const std::string_view> names;
    std::string_view error; // "root element must be ..."
};

// Hooks a reader gives the pass:
//   void open(std::span<const ReferenceElement> ancestors, const ReferenceElement& element,
//             bool empty, ReferenceCapture& capture);
//   void close(std::span<const ReferenceElement> ancestors, const ReferenceElement& element,
//              ReferenceCapture& capture);
// `ancestors` runs from the root down to the element's parent.
namespace reference_pass {

std::expected<void, FieldReadError> append_text(const xml::XmlEvent& event, std::string& text,
                                                const std::filesystem::path& path);
ReferenceElement open_element(const xml::XmlEvent& tag, const ReferenceElement* parent);
bool is_root(const ReferenceElement& element, const ReferencePassRoot& root);
FieldReadError failure(const std::filesystem::path& path, std::string_view message);

} // namespace reference_pass

// One pass over the text (leading U+FEFF skipped): every top-level element must be one of the
// root names in the Metadata API namespace; a document type declaration, a text without a root
// or left open, a syntax error, an unknown entity and captured text that is not UTF-8 fail it.
// The hooks see every start and empty-element tag and every end tag, nothing is recursive.
template <class Hooks>
std::expected<void, FieldReadError> run_reference_pass(std::string_view name, std::string_view text,
                                                       const ReferencePassRoot& root,
                                                       Hooks& hooks) {
    const std::filesystem::path path = platform::path_from_text(name);
    std::vector<ReferenceElement> stack;
    ReferenceCapture capture;
    bool root_seen = false;
    xml::XmlReader reader(skip_byte_order_marks(text));
    while (true) {
        auto event = reader.next();
        if (!event) {
            return std::unexpected(reference_pass::failure(path, event.error().text()));
        }
        switch (event->kind) {
        case xml::XmlEventKind::StartTag:
        case xml::XmlEventKind::EmptyElementTag: {
            const bool empty = event->kind == xml::XmlEventKind::EmptyElementTag;
            ReferenceElement element =
                reference_pass::open_element(*event, stack.empty() ? nullptr : &stack.back());
            if (stack.empty()) {
                if (!reference_pass::is_root(element, root)) {
                    return std::unexpected(reference_pass::failure(path, root.error));
                }
                root_seen = true;
            }
            hooks.open(std::span<const ReferenceElement>(stack), element, empty, capture);
            if (!empty) {
                stack.push_back(std::move(element));
            }
            break;
        }
        case xml::XmlEventKind::EndTag: {
            if (stack.empty()) {
                break; // the reader refuses a stray end tag itself
            }
            ReferenceElement element = std::move(stack.back());
            stack.pop_back();
            hooks.close(std::span<const ReferenceElement>(stack), element, capture);
            break;
        }
        case xml::XmlEventKind::Text:
        case xml::XmlEventKind::CData:
        case xml::XmlEventKind::Reference:
            if (capture.active()) {
                if (auto appended = reference_pass::append_text(*event, capture.text(), path);
                    !appended) {
                    return std::unexpected(std::move(appended.error()));
                }
            }
            break;
        case xml::XmlEventKind::DocumentType:
            return std::unexpected(reference_pass::failure(path, "doctype is not allowed"));
        case xml::XmlEventKind::Comment:
        case xml::XmlEventKind::XmlDeclaration:
        case xml::XmlEventKind::ProcessingInstruction:
            break;
        case xml::XmlEventKind::EndOfInput:
            if (!root_seen) {
                return std::unexpected(
                    reference_pass::failure(path, "document has no root element"));
            }
            if (!stack.empty()) {
                return std::unexpected(
                    reference_pass::failure(path, "document is not properly closed"));
            }
            return {};
        }
    }
}

} // namespace wrenfold
