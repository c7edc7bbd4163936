/*
 * Turns a Profile or PermissionSet XML document into grants keyed by subject, in one streaming
 * pass. read_permission_document checks UTF-8 first and then lets GrantReader walk the XmlReader
 * events by depth: the root at depth 0 is checked against the container kind, depth-1 sections are
 * looked up in the merge-key table, and depth-2 children are gathered as trimmed name/text pairs.
 * When a known section closes, read_entry validates its children for that subject kind and stores
 * one grant, rejecting a subject it has already seen. Tab visibility words unknown for the kind
 * are set aside instead of failing. The last two functions fetch one top-level element's text,
 * such as the license, without any of these checks.
 */
#include "metadata/permissions/permission_reader.h"

#include <vector>

#include <fmt/format.h>

#include "domain/name_checks.h"
#include "domain/unicode_text.h"
#include "metadata/document_reader.h"
#include "metadata/utf8_text.h"
#include "metadata/xml_reader.h"
#include "model/permission_subjects.h"

namespace wrenfold {
namespace {

using xml::XmlEventKind;

// Counted in characters by first_characters, not in bytes.
constexpr std::size_t kLicenseCharacters = 2000;

// Letters and digits are ASCII only; a double underscore inside is fine, a trailing one is not.
bool is_permission_api_name(std::string_view text) {
    return is_api_identifier(text) && text.back() != '_';
}

// Exactly two API names joined by one ".".
std::optional<std::pair<std::string_view, std::string_view>>
split_dotted_key(std::string_view text) {
    // Splits at the first dot: "Account.Rating" gives ("Account", "Rating"), and a text without a
    // dot gives nothing.
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view first = text.substr(0, dot);
    const std::string_view second = text.substr(dot + 1);
    if (!is_permission_api_name(first) || !is_permission_api_name(second)) {
        return std::nullopt; // a further "." fails the second part's test
    }
    return std::pair{first, second};
}

// Only the exact lower-case words count, so "True" or "1" give nullopt; fields arrive here already
// trimmed.
std::optional<std::uint8_t> parse_boolean(std::string_view text) {
    if (text == "true") {
        return 1;
    }
    if (text == "false") {
        return 0;
    }
    return std::nullopt;
}

std::optional<TabVisibilityLevel> visibility_of_word(PermissionContainerKind kind,
                                                     std::string_view word) {
    // Tries each level's word for this kind, so "Hidden" is NotAvailable in a profile but unknown
    // in a permission set, whose word for that level is "None".
    for (const auto level : {TabVisibilityLevel::NotAvailable, TabVisibilityLevel::Available,
                             TabVisibilityLevel::Visible}) {
        if (tab_visibility_word(kind, level) == word) {
            return level;
        }
    }
    return std::nullopt;
}

struct SectionField {
    std::string_view name;
    std::string text; // trimmed
};

// One pass over the document's events; the state of the open section and field lives here.
class GrantReader {
public:
    // kind_text_ serves both as the expected root element name and as the kind shown in every
    // error message.
    GrantReader(std::string_view text, const PermissionComponentKey& key)
        : text_(text), key_(key), kind_text_(debug_text(key.kind())) {}

    // Stops at the first XML error, which gets the parse prefix, or at the first failure a handler
    // reports.
    std::expected<PermissionGrants, std::string> read(PermissionRootRule rule) {
        xml::XmlReader reader(text_);
        xml::XmlEvent event;
        while (true) {
            if (!reader.next(event)) {
                return fail(
                    fmt::format("could not parse permission metadata: {}", reader.error().text()));
            }
            if (event.kind == XmlEventKind::EndOfInput) {
                break;
            }
            if (auto failure = handle(event)) {
                return std::unexpected(std::move(*failure));
            }
        }
        // Only Required insists on a complete root; under any other rule, an input that yields
        // nothing but EndOfInput returns empty grants.
        if (rule == PermissionRootRule::Required) {
            if (!root_started_) {
                return fail("permission metadata has no root element");
            }
            if (!root_closed_) {
                return fail("permission metadata root is not closed");
            }
        }
        return std::move(result_);
    }

private:
    static std::unexpected<std::string> fail(std::string text) {
        return std::unexpected(std::move(text));
    }

    // Text and CDATA count only while a depth-2 field is open, so text between sections or
    // directly in the root is dropped; every other event kind not listed is ignored.
    std::optional<std::string> handle(const xml::XmlEvent& event) {
        switch (event.kind) {
        // A DOCTYPE anywhere in the document fails the whole read.
        case XmlEventKind::DocumentType:
            return fmt::format("doctype is not allowed in {} '{}'", kind_text_, key_.full_name());
        case XmlEventKind::StartTag:
            return start_tag(event);
        case XmlEventKind::EmptyElementTag:
            return empty_element(event);
        case XmlEventKind::EndTag:
            return end_tag();
        case XmlEventKind::Text:
        case XmlEventKind::CData:
            if (field_open_) {
                buffer_.append(event.content);
            }
            return std::nullopt;
        case XmlEventKind::Reference:
            return reference(event);
        default:
            return std::nullopt;
        }
    }

    std::optional<std::string> check_root(const xml::XmlEvent& event) const {
        // A document whose root names the other kind fails, for example a Profile root read under
        // a PermissionSet key.
        if (!event.ns.is(metadata_api_namespace) || event.local_name() != kind_text_) {
            return fmt::format("Expected {} metadata for {} '{}'", kind_text_, kind_text_,
                               key_.full_name());
        }
        return std::nullopt;
    }

    bool in_metadata(const xml::XmlEvent& event) const {
        return event.ns.is(metadata_api_namespace);
    }

    // depth_ counts the elements open before this one. Depth 1 sets section_ even to null for a
    // name with no row, which makes its children ignored. Elements at depth 3 and deeper are only
    // counted, and their text lands in the open field's buffer.
    std::optional<std::string> start_tag(const xml::XmlEvent& event) {
        if (depth_ == 0) {
            if (auto failure = check_root(event)) {
                return failure;
            }
            root_started_ = true;
            root_closed_ = false;
        } else if (depth_ == 1 && in_metadata(event)) {
            section_ = find_permission_merge_key(event.local_name());
            field_count_ = 0;
        } else if (depth_ == 2 && section_ != nullptr && in_metadata(event)) {
            field_open_ = true;
            field_name_ = event.local_name();
            buffer_.clear();
        }
        ++depth_;
        return std::nullopt;
    }

    // An empty root such as `<Profile/>` passes check_root but never sets root_started_, so under
    // Required it fails as having no root element.
    std::optional<std::string> empty_element(const xml::XmlEvent& event) {
        if (depth_ == 0) {
            return check_root(event);
        }
        // An empty section element like `<classAccesses/>` is read at once with zero fields, so it
        // fails for lacking its key child.
        if (depth_ == 1 && in_metadata(event)) {
            if (const PermissionMergeKey* row = find_permission_merge_key(event.local_name())) {
                field_count_ = 0;
                return read_entry(*row);
            }
        } else if (depth_ == 2 && section_ != nullptr && in_metadata(event)) {
            // An empty child such as `<readable/>` is recorded with empty text, which is neither
            // "true" nor "false" when a flag is parsed.
            add_field(event.local_name(), {});
        }
        return std::nullopt;
    }

    std::optional<std::string> end_tag() {
        // A stray end tag at depth 0 is ignored. After the decrement, 2 means a field closed, 1 a
        // section and 0 the root.
        if (depth_ == 0) {
            return std::nullopt;
        }
        --depth_;
        if (depth_ == 2 && field_open_) {
            field_open_ = false;
            // Trimming happens at close, so "  true\n" is stored as "true".
            add_field(field_name_, trim_white_space(buffer_));
        } else if (depth_ == 1 && section_ != nullptr) {
            const PermissionMergeKey& row = *section_;
            section_ = nullptr;
            return read_entry(row);
        } else if (depth_ == 0) {
            root_closed_ = true;
        }
        return std::nullopt;
    }

    std::optional<std::string> reference(const xml::XmlEvent& event) {
        // References outside a field are not even decoded. Inside one, the decoded character is
        // appended to buffer_, for example "&amp;" adds "&".
        if (!field_open_) {
            return std::nullopt;
        }
        if (auto decoded = xml::decode_reference(event.content, buffer_); !decoded) {
            // An unknown entity reports its own text without the parse prefix; every other
            // reference error gets the prefix.
            if (decoded.error().kind == xml::ReferenceError::Kind::UnknownEntity) {
                return decoded.error().text(); // "unknown entity: {}"
            }
            return fmt::format("could not parse permission metadata: {}", decoded.error().text());
        }
        return std::nullopt;
    }

    void add_field(std::string_view name, std::string_view text) {
        // fields_ grows only when every slot is in use. field_count_ marks which slots belong to
        // the open section, and stale slots past it are never read.
        if (field_count_ == fields_.size()) {
            fields_.emplace_back();
        }
        SectionField& field = fields_[field_count_++];
        field.name = name;
        field.text.assign(text);
    }

    // The fields of the open section named `name`: how many, and the first.
    std::pair<std::size_t, const SectionField*> find_field(std::string_view name) const {
        std::size_t count = 0;
        const SectionField* first = nullptr;
        // A linear scan of the open section only: two "readable" children give a count of 2 and
        // the first of them.
        for (std::size_t i = 0; i < field_count_; ++i) {
            if (fields_[i].name == name) {
                if (count++ == 0) {
                    first = &fields_[i];
                }
            }
        }
        return {count, first};
    }

    std::string exactly_one(std::string_view field, std::string_view section) const {
        return fmt::format("Expected exactly one '{}' element in {}", field, section);
    }
    std::string invalid_boolean(std::string_view field) const {
        return fmt::format("Invalid '{}' Boolean in {} '{}'", field, kind_text_, key_.full_name());
    }
    std::string invalid_name(std::string_view section) const {
        return fmt::format("Invalid {} name in {} '{}'", section, kind_text_, key_.full_name());
    }

    // An optional flag: false when absent, at most once, "true" or "false".
    std::expected<std::uint8_t, std::string> optional_flag(std::string_view name) const {
        const auto [count, field] = find_field(name);
        // The count is checked before parsing, so two "allowRead" children fail even if both say
        // "true".
        if (count > 1) {
            return fail(fmt::format("Expected at most one '{}' element", name));
        }
        if (count == 0) {
            return 0;
        }
        const auto flag = parse_boolean(field->text);
        if (!flag) {
            return fail(invalid_boolean(name));
        }
        return *flag;
    }

    // A required flag: exactly once, "true" or "false".
    std::expected<std::uint8_t, std::string> required_flag(std::string_view name,
                                                           std::string_view section) const {
        const auto [count, field] = find_field(name);
        if (count != 1) {
            return fail(exactly_one(name, section));
        }
        const auto flag = parse_boolean(field->text);
        if (!flag) {
            return fail(invalid_boolean(name));
        }
        return *flag;
    }

    std::optional<std::string> read_entry(const PermissionMergeKey& row) {
        const std::string_view section = row.section_for(key_.kind());
        const auto [key_count, key_field] = find_field(row.key_child);
        // The key child must appear exactly once, whatever the kind; a missing key fails with the
        // same message as a repeated one.
        if (key_count != 1) {
            return exactly_one(row.key_child, section);
        }
        const std::string_view value = key_field->text;

        PermissionSubject subject;
        std::optional<PermissionGrant> grant;
        std::string unrecognized;
        switch (row.subject_kind) {
        case PermissionSubjectKind::Field: {
            // Both flags are required for field entries, and editable is checked first, so when
            // both are missing the error names 'editable'.
            const auto editable = required_flag("editable", section);
            if (!editable) {
                return editable.error();
            }
            const auto readable = required_flag("readable", section);
            if (!readable) {
                return readable.error();
            }
            const auto parts = split_dotted_key(value);
            if (!parts) {
                return fmt::format("Invalid fieldPermissions field key in {} '{}'", kind_text_,
                                   key_.full_name());
            }
            subject =
                PermissionSubject::field(std::string(parts->first), std::string(parts->second));
            // Edit implies read: editable "true" with readable "false" stores readable 1, giving a
            // grant of {1, 1}.
            const std::uint8_t readable_flag = (*readable != 0 || *editable != 0) ? 1 : 0;
            grant = FieldAccess{readable_flag, *editable};
            break;
        }
        case PermissionSubjectKind::Object: {
            if (!is_permission_api_name(value)) {
                return invalid_name(section);
            }
            ObjectAccess access;
            // Each of the seven flags is read through a pointer to member, and any that is absent
            // stays 0; a lone <allowRead>true</allowRead> grants read access only.
            const std::pair<std::string_view, std::uint8_t ObjectAccess::*> flags[] = {
                {"allowCreate", &ObjectAccess::allow_create},
                {"allowRead", &ObjectAccess::allow_read},
                {"allowEdit", &ObjectAccess::allow_edit},
                {"allowDelete", &ObjectAccess::allow_delete},
                {"viewAllRecords", &ObjectAccess::view_all_records},
                {"viewAllFields", &ObjectAccess::view_all_fields},
                {"modifyAllRecords", &ObjectAccess::modify_all_records},
            };
            for (const auto& [name, member] : flags) {
                const auto flag = optional_flag(name);
                if (!flag) {
                    return flag.error();
                }
                access.*member = *flag;
            }
            subject = PermissionSubject::object(std::string(value));
            grant = access;
            break;
        }
        case PermissionSubjectKind::ApexClass:
        // Classes and pages share the name check and the optional 'enabled' flag and differ only
        // in the subject built.
        case PermissionSubjectKind::ApexPage: {
            if (!is_permission_api_name(value)) {
                return invalid_name(section);
            }
            const auto enabled = optional_flag("enabled");
            if (!enabled) {
                return enabled.error();
            }
            subject = row.subject_kind == PermissionSubjectKind::ApexClass
                          ? PermissionSubject::apex_class(std::string(value))
                          : PermissionSubject::apex_page(std::string(value));
            grant = EnabledAccess{*enabled};
            break;
        }
        case PermissionSubjectKind::Tab: {
            // A name accepted by is_standard_tab_name bypasses the API-name rule, so either form
            // is accepted.
            if (!is_standard_tab_name(value) && !is_permission_api_name(value)) {
                return invalid_name(section);
            }
            const auto [count, field] = find_field("visibility");
            if (count > 1) {
                return std::string("Expected at most one 'visibility' element");
            }
            subject = PermissionSubject::tab(std::string(value));
            // A missing visibility means NotAvailable. A word this kind does not know leaves grant
            // empty and is kept as text, so the entry goes to unrecognized_tab_visibilities
            // instead of failing.
            if (count == 0) {
                grant = TabVisibility{TabVisibilityLevel::NotAvailable};
            } else if (const auto level = visibility_of_word(key_.kind(), field->text)) {
                grant = TabVisibility{*level};
            } else {
                unrecognized = field->text;
            }
            break;
        }
        case PermissionSubjectKind::RecordType: {
            // Record types need the same Object.Name shape as field keys, but a bad key reports an
            // invalid name.
            const auto parts = split_dotted_key(value);
            if (!parts) {
                return invalid_name(section);
            }
            const auto visible = optional_flag("visible");
            if (!visible) {
                return visible.error();
            }
            subject = PermissionSubject::record_type(std::string(parts->first),
                                                     std::string(parts->second));
            grant = RecordTypeVisibility{*visible};
            break;
        }
        }

        // The check spans both maps, so one tab cannot appear once with a known word and once with
        // an unknown one; two fieldPermissions for "Account.Rating" also fail here.
        if (result_.grants.contains(subject) ||
            result_.unrecognized_tab_visibilities.contains(subject)) {
            return fmt::format("Duplicate {} entry for {} in {} '{}'", section,
                               permission_subject_key(subject), kind_text_, key_.full_name());
        }
        if (grant) {
            result_.grants.emplace(std::move(subject), *grant);
        } else {
            result_.unrecognized_tab_visibilities.emplace(std::move(subject),
                                                          std::move(unrecognized));
        }
        return std::nullopt;
    }

    std::string_view text_;
    // Held by reference; within read_permission_document the reader is a temporary, so the
    // caller's key outlives it.
    const PermissionComponentKey& key_;
    std::string_view kind_text_;
    PermissionGrants result_;

    std::size_t depth_ = 0;
    bool root_started_ = false;
    bool root_closed_ = false;
    // Null both outside any section and inside a section whose name has no row in the table.
    const PermissionMergeKey* section_ = nullptr;
    // Slots are reused from section to section so their texts keep their capacity.
    std::vector<SectionField> fields_;
    std::size_t field_count_ = 0;
    bool field_open_ = false;
    std::string_view field_name_;
    std::string buffer_;
};

} // namespace

// A profile writes Hidden/DefaultOff/DefaultOn, while a permission set writes
// None/Available/Visible for the same three levels.
std::string_view tab_visibility_word(PermissionContainerKind kind, TabVisibilityLevel level) {
    const bool profile = kind == PermissionContainerKind::Profile;
    switch (level) {
    case TabVisibilityLevel::NotAvailable:
        return profile ? "Hidden" : "None";
    case TabVisibilityLevel::Available:
        return profile ? "DefaultOff" : "Available";
    case TabVisibilityLevel::Visible:
        return profile ? "DefaultOn" : "Visible";
    }
    // Reached only for a level value outside the three enumerators, which falls back to the
    // NotAvailable word.
    return profile ? "Hidden" : "None";
}

std::expected<PermissionGrants, std::string>
read_permission_document(std::string_view text, const PermissionComponentKey& key,
                         PermissionRootRule root) {
    // The whole text is checked before parsing, so a bad byte fails the read even where the grant
    // walk would ignore it.
    if (const std::optional<Utf8Fault> fault = check_utf8(text)) {
        return std::unexpected(
            fmt::format("permission metadata is not valid UTF-8: {}", fault->description()));
    }
    return GrantReader(text, key).read(root);
}

std::expected<PermissionDocument, std::string>
parse_permission_document(const PermissionComponentKey& key, std::string_view text,
                          PermissionRootRule root) {
    auto grants = read_permission_document(text, key, root);
    if (!grants) {
        return std::unexpected(std::move(grants.error()));
    }
    // The document keeps a full copy of the input text and an empty path.
    return PermissionDocument{.key = key,
                              .path = {},
                              .text = std::string(text),
                              .grants = std::move(grants->grants),
                              .unrecognized_tab_visibilities =
                                  std::move(grants->unrecognized_tab_visibilities)};
}

// Returns the trimmed text of the first element with this name and the metadata namespace at depth
// 1, an empty string for a self-closing one, and nullopt when it is absent or the XML fails. The
// root's name is not checked.
std::optional<std::string> read_top_level_element_text(std::string_view text,
                                                       std::string_view local_name) {
    xml::XmlReader reader(text);
    std::size_t depth = 0;
    std::optional<std::size_t> collecting_at; // the depth inside the collected element
    std::string buffer;
    xml::XmlEvent event;
    while (true) {
        // A parse failure and the end of input both give nullopt, so a damaged document reads as
        // having no such element.
        if (!reader.next(event) || event.kind == XmlEventKind::EndOfInput) {
            return std::nullopt;
        }
        switch (event.kind) {
        case XmlEventKind::StartTag:
            // Only the first match is collected; an element of the same name nested deeper never
            // matches because depth must be 1.
            if (!collecting_at && depth == 1 && event.ns.is(metadata_api_namespace) &&
                event.local_name() == local_name) {
                collecting_at = depth + 1;
            }
            ++depth;
            break;
        case XmlEventKind::EmptyElementTag:
            if (!collecting_at && depth == 1 && event.ns.is(metadata_api_namespace) &&
                event.local_name() == local_name) {
                return std::string();
            }
            break;
        case XmlEventKind::EndTag:
            // collecting_at is the depth inside the element: the root moves depth to 1, and the
            // element's start tag moves it to 2 and sets collecting_at to 2. Its own end tag is
            // therefore seen at depth 2, while end tags of nested children are seen deeper.
            if (collecting_at && depth == *collecting_at) {
                return std::string(trim_white_space(buffer));
            }
            if (depth > 0) {
                --depth;
            }
            break;
        case XmlEventKind::Text:
            // A text piece is kept only when check_utf8 reports no fault for it; otherwise that
            // piece is dropped and reading goes on.
            if (collecting_at && !check_utf8(event.content)) {
                buffer.append(event.content);
            }
            break;
        case XmlEventKind::Reference:
            if (collecting_at) {
                std::string decoded;
                // A reference that fails to decode adds nothing.
                if (xml::decode_reference(event.content, decoded)) {
                    buffer += decoded;
                }
            }
            break;
        default:
            break;
        }
    }
}

std::optional<std::string> read_permission_license(std::string_view text) {
    const auto license = read_top_level_element_text(text, "license");
    if (!license) {
        return std::nullopt;
    }
    const std::string_view trimmed = trim_white_space(*license);
    // A license that is only white space counts as absent; any other one is trimmed and cut to
    // kLicenseCharacters characters, so "  X  " gives "X".
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(first_characters(trimmed, kLicenseCharacters));
}

} // namespace wrenfold
