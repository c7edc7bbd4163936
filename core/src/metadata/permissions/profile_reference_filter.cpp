#include "metadata/permissions/profile_reference_filter.h"

#include "domain/unicode_text.h"
#include "metadata/document_reader.h"
#include "metadata/permissions/filter_support.h"
#include "metadata/xml_reader.h"

namespace wrenfold {
namespace {

using xml::XmlEventKind;

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i])
            return false;
    }
    return true;
}

} // namespace

std::expected<void, std::string> decode_entity_reference(std::string_view name, std::string& out) {
    if (!name.starts_with('#') && !is_valid_utf8(name))
        return std::unexpected(std::string("the entity name is not valid UTF-8"));
    if (auto decoded = xml::decode_reference(name, out); !decoded)
        return std::unexpected(std::move(decoded.error().description));
    return {};
}

std::expected<std::optional<bool>, std::string> scan_profile_document(std::string_view text) {
    xml::XmlReader reader(skip_byte_order_marks(text));
    std::size_t depth = 0;
    bool collecting = false;
    std::string buffer;
    std::optional<bool> custom;
    while (true) {
        auto event = reader.next();
        if (!event)
            return std::unexpected(std::move(event.error().description));
        switch (event->kind) {
        case XmlEventKind::StartTag:
            if (depth == 1 && metadata_element_name(*event) == "custom") {
                collecting = true;
                buffer.clear();
            }
            ++depth;
            break;
        case XmlEventKind::EndTag:
            if (depth > 0)
                --depth;
            if (depth == 1 && collecting) {
                const std::string_view word = trim_white_space(buffer);
                if (equals_ignoring_ascii_case(word, "true")) {
                    custom = true;
                } else if (equals_ignoring_ascii_case(word, "false")) {
                    custom = false;
                }
                collecting = false;
            }
            break;
        case XmlEventKind::Text:
            if (collecting)
                append_character_data(event->content, buffer);
            break;
        case XmlEventKind::CData:
            if (collecting)
                append_cdata_lossy(event->content, buffer);
            break;
        case XmlEventKind::Reference:
            if (collecting) {
                if (auto decoded = decode_entity_reference(event->content, buffer); !decoded)
                    return std::unexpected(std::move(decoded.error()));
            }
            break;
        case XmlEventKind::EndOfInput:
            return custom;
        default:
            break;
        }
    }
}

} // namespace wrenfold
