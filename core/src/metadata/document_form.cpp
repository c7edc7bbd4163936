#include "metadata/document_form.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "domain/line_endings.h"
#include "metadata/utf8_text.h"
#include "metadata/xml_reader.h"
#include "metadata_types/type_catalogue.h"

namespace wrenfold {
namespace {

using xml::XmlEventKind;

// One piece of a document's content once its form is set aside.
struct CanonicalToken {
    XmlEventKind kind = XmlEventKind::EndOfInput;
    std::string text;

    friend bool operator==(const CanonicalToken&, const CanonicalToken&) = default;
};

bool is_xml_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_blank_xml_text(std::string_view text) {
    for (const char c : text) {
        if (!is_xml_white_space(c)) {
            return false;
        }
    }
    return true;
}

bool is_character_data(XmlEventKind kind) {
    return kind == XmlEventKind::Text || kind == XmlEventKind::Reference ||
           kind == XmlEventKind::CData;
}

// A start or empty-element tag's name and attributes: each attribute's name, quote and value as
// written, in the written order. The white space around them (a root tag wrapped one attribute
// to a line, spaces around "=", before `>` or `/>`) is form.
std::string tag_text(const xml::XmlEvent& tag) {
    const std::string_view content = tag.content;
    std::string out(tag.name);
    std::size_t consumed = std::min(tag.name.size(), content.size());
    xml::AttributeCursor cursor(tag);
    while (const auto attribute = cursor.next()) {
        const std::size_t value_begin =
            static_cast<std::size_t>(attribute->raw_value.data() - content.data());
        out += ' ';
        out += attribute->name;
        out += '=';
        out += content[value_begin - 1];
        out += with_lf_line_ends(attribute->raw_value);
        out += content[value_begin - 1];
        consumed = value_begin + attribute->raw_value.size() + 1;
    }
    // The reader has checked the tag, so only white space is left; should anything else be, the
    // tag is kept as written so that no difference is lost.
    if (!is_blank_xml_text(content.substr(consumed))) {
        std::string_view written = content;
        while (!written.empty() && is_xml_white_space(written.back())) {
            written.remove_suffix(1);
        }
        return with_lf_line_ends(written);
    }
    return out;
}

class CanonicalReader {
public:
    // The tokens, or none when the text does not read as XML.
    std::optional<std::vector<CanonicalToken>> read(std::string_view text) {
        xml::XmlReader reader(text);
        while (true) {
            auto event = reader.next();
            if (!event) {
                return std::nullopt;
            }
            switch (event->kind) {
            case XmlEventKind::EndOfInput:
                return std::move(tokens_);
            case XmlEventKind::XmlDeclaration:
            case XmlEventKind::Comment:
                break; // form: neither side's content
            case XmlEventKind::Text:
                if (is_blank_xml_text(event->content) && !is_character_data(last_kind())) {
                    pending_blank_ += event->content;
                } else {
                    flush_blank();
                    add(XmlEventKind::Text, with_lf_line_ends(event->content));
                }
                break;
            case XmlEventKind::Reference:
                flush_blank();
                add_reference(event->content);
                break;
            case XmlEventKind::CData:
                flush_blank();
                add(XmlEventKind::CData, with_lf_line_ends(event->content));
                break;
            case XmlEventKind::EndTag:
                // White space that is an element's whole content is its value.
                if (last_kind() == XmlEventKind::StartTag) {
                    flush_blank();
                }
                pending_blank_.clear();
                add(XmlEventKind::EndTag, std::string(event->name));
                break;
            case XmlEventKind::EmptyElementTag:
                pending_blank_.clear();
                add(XmlEventKind::StartTag, tag_text(*event));
                add(XmlEventKind::EndTag, std::string(event->name));
                break;
            default:
                pending_blank_.clear();
                add(event->kind, tag_or_markup_text(*event));
                break;
            }
        }
    }

private:
    static std::string tag_or_markup_text(const xml::XmlEvent& event) {
        return event.kind == XmlEventKind::StartTag ? tag_text(event)
                                                    : with_lf_line_ends(event.content);
    }

    XmlEventKind last_kind() const {
        return tokens_.empty() ? XmlEventKind::EndOfInput : tokens_.back().kind;
    }

    void flush_blank() {
        if (!pending_blank_.empty()) {
            add(XmlEventKind::Text, with_lf_line_ends(pending_blank_));
            pending_blank_.clear();
        }
    }

    // A reference is the character it stands for: `&quot;` and `"` are one text, as are `&#34;`
    // and `"`. The character is taken as decoded, once and without folding line ends: `&amp;lt;`
    // stays the text `&lt;`, and `&#13;` is a carriage return the document asked for, not a line
    // end written in another form. A reference no reader can decode is kept by its name, so
    // that it still differs from any other.
    void add_reference(std::string_view name) {
        std::string decoded;
        if (xml::decode_reference(name, decoded)) {
            add(XmlEventKind::Text, std::move(decoded));
        } else {
            add(XmlEventKind::Reference, std::string(name));
        }
    }

    // Adjacent texts are one text, however the document split them (around a comment, say).
    void add(XmlEventKind kind, std::string text) {
        if (kind == XmlEventKind::Text && last_kind() == XmlEventKind::Text) {
            tokens_.back().text += text;
            return;
        }
        tokens_.push_back(CanonicalToken{kind, std::move(text)});
    }

    std::vector<CanonicalToken> tokens_;
    std::string pending_blank_;
};

} // namespace

bool documents_equal_canonically(std::string_view left, std::string_view right) {
    if (left == right) {
        return true;
    }
    auto left_tokens = CanonicalReader().read(left);
    auto right_tokens = CanonicalReader().read(right);
    if (!left_tokens || !right_tokens) {
        return texts_equal_ignoring_line_ends(left, right);
    }
    return *left_tokens == *right_tokens;
}

std::optional<std::string> document_form_fault(std::string_view text, std::string_view root_name) {
    if (const auto fault = check_utf8(text)) {
        return "it is not valid UTF-8";
    }
    if (text.find('\0') != std::string_view::npos) {
        return "it holds a NUL character";
    }
    xml::XmlReader reader(text);
    bool root_seen = false;
    while (true) {
        auto event = reader.next();
        if (!event) {
            return fmt::format("it is not well-formed XML: {}", event.error().text());
        }
        switch (event->kind) {
        case XmlEventKind::EndOfInput:
            if (!root_seen) {
                return std::string("it has no root element");
            }
            if (reader.depth() != 0) {
                return std::string("its root element is not closed");
            }
            return std::nullopt;
        case XmlEventKind::DocumentType:
            return std::string("it holds a document type declaration");
        case XmlEventKind::StartTag:
        case XmlEventKind::EmptyElementTag:
            if (reader.depth() == (event->kind == XmlEventKind::StartTag ? 1U : 0U)) {
                if (root_seen) {
                    return std::string("it has more than one root element");
                }
                root_seen = true;
                const std::string_view other = other_root_spelling(root_name);
                if (event->local_name() != root_name &&
                    (other.empty() || event->local_name() != other)) {
                    return fmt::format("its root element must be {}", root_name);
                }
            }
            break;
        case XmlEventKind::Reference: {
            std::string decoded;
            if (auto known = xml::decode_reference(event->content, decoded); !known) {
                return fmt::format("it is not well-formed XML: {}", known.error().text());
            }
            if (reader.depth() == 0) {
                return std::string("it holds text outside its root element");
            }
            break;
        }
        case XmlEventKind::Text:
        case XmlEventKind::CData:
            if (reader.depth() == 0 && !is_blank_xml_text(event->content)) {
                return std::string("it holds text outside its root element");
            }
            break;
        default:
            break;
        }
    }
}

} // namespace wrenfold
