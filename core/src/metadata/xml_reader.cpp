#include "metadata/xml_reader.h"

#include "domain/unicode_text.h"

#include <cstring>
#include <fmt/format.h>

namespace wrenfold::xml {
namespace {

constexpr std::string_view xml_namespace_uri = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view xml_byte_order_mark = "\xef\xbb\xbf";

using detail::has;
using detail::name_char;
using detail::name_start;
using detail::set_event;
using detail::set_tag;
using detail::space;

// Length of the XML name starting at `from` and the offset of its first ':' within it (npos
// when it has none); 0 when no name starts there.
std::size_t name_length_and_colon(std::string_view s, std::size_t from, std::size_t& colon) {
    colon = std::string_view::npos;
    if (from >= s.size() || !has(s[from], name_start))
        return 0;
    std::size_t i = from;
    while (i < s.size() && has(s[i], name_char)) {
        if (s[i] == ':' && colon == std::string_view::npos)
            colon = i - from;
        ++i;
    }
    return i - from;
}

// Length of the XML name starting at `from`, 0 when none starts there.
std::size_t name_length(std::string_view s, std::size_t from) {
    std::size_t colon = std::string_view::npos;
    return name_length_and_colon(s, from, colon);
}

// Offset of the first '<' or '&' at or after `from`, `size` when there is none: the end of a
// run of character data, found in one pass over its bytes.
std::size_t character_data_end(const char* data, std::size_t from, std::size_t size) {
    if (const auto end = detail::find_in_blocks(data, from, size, '<', '&', '&');
        end != std::string_view::npos)
        return end;
    while (from < size && data[from] != '<' && data[from] != '&')
        ++from;
    return from;
}

// The offset of the first quote `quote`, '<' or '&' at or after `from`, `size` when there is
// none: where a plain attribute value ends.
std::size_t attribute_value_stop(const char* data, std::size_t from, std::size_t size, char quote) {
    if (const auto stop = detail::find_in_blocks(data, from, size, quote, '<', '&');
        stop != std::string_view::npos)
        return stop;
    while (from < size && data[from] != quote && data[from] != '<' && data[from] != '&')
        ++from;
    return from;
}

std::size_t skip_space(std::string_view s, std::size_t from) {
    while (from < s.size() && has(s[from], space))
        ++from;
    return from;
}

// Length of a reference name at `from` (after the `&`): name characters, `#` allowed first.
std::size_t reference_name_length(std::string_view s, std::size_t from) {
    std::size_t i = from;
    if (i < s.size() && s[i] == '#')
        ++i;
    while (i < s.size() && has(s[i], name_char))
        ++i;
    return i - from;
}

void append_code_point(std::uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}

std::optional<std::uint32_t> parse_character_reference(std::string_view digits, bool hex) {
    if (digits.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10ffff)
            return std::nullopt; // also stops any overflow
    }
    if (value == 0 || (value >= 0xd800 && value <= 0xdfff))
        return std::nullopt;
    return value;
}

} // namespace

std::string printable_name(std::string_view name) {
    constexpr std::size_t limit = 200;
    if (name.size() <= limit)
        return to_utf8_lossy(name);
    return to_utf8_lossy(name.substr(0, limit)) + "…";
}

std::expected<void, ReferenceError> decode_reference(std::string_view name, std::string& out) {
    if (!name.empty() && name[0] == '#') {
        const bool hex = name.size() > 1 && name[1] == 'x';
        if (auto cp = parse_character_reference(name.substr(hex ? 2 : 1), hex)) {
            append_code_point(*cp, out);
            return {};
        }
        return std::unexpected(
            ReferenceError{ReferenceError::Kind::InvalidCharacterReference,
                           fmt::format("invalid character reference &{};", printable_name(name))});
    }
    static constexpr std::pair<std::string_view, char> predefined[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    for (const auto& [entity, character] : predefined) {
        if (name == entity) {
            out.push_back(character);
            return {};
        }
    }
    return std::unexpected(ReferenceError{ReferenceError::Kind::UnknownEntity,
                                          fmt::format("unknown entity: {}", printable_name(name))});
}

std::expected<void, ReferenceError> decode_text(std::string_view raw, std::string& out) {
    std::size_t from = 0;
    while (from < raw.size()) {
        const auto amp = raw.find('&', from);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(from));
            break;
        }
        out.append(raw.substr(from, amp - from));
        const auto length = reference_name_length(raw, amp + 1);
        const auto semicolon = amp + 1 + length;
        if (length == 0 || semicolon >= raw.size() || raw[semicolon] != ';') {
            return std::unexpected(
                ReferenceError{ReferenceError::Kind::Unterminated,
                               fmt::format("'&' without a closing ';' at byte {}", amp)});
        }
        if (auto decoded = decode_reference(raw.substr(amp + 1, length), out); !decoded) {
            return decoded;
        }
        from = semicolon + 1;
    }
    return {};
}

XmlReader::XmlReader(std::string_view input) : input_(input), limit_(input.size()) {
    if (input_.starts_with(xml_byte_order_mark))
        pos_ = xml_byte_order_mark.size();
}

bool XmlReader::fail_with(XmlError error) {
    error_ = std::move(error);
    limit_ = 0;
    return false;
}

bool XmlReader::fail(std::size_t offset, std::string description) {
    return fail_with(XmlError{offset, std::move(description)});
}

std::expected<XmlEvent, XmlError> XmlReader::next() {
    XmlEvent event;
    if (!next(event))
        return std::unexpected(*error_);
    return event;
}

bool XmlReader::read_text(XmlEvent& event) {
    const std::size_t end = character_data_end(input_.data(), pos_, input_.size());
    set_event(event, XmlEventKind::Text, pos_, end, input_.substr(pos_, end - pos_));
    pos_ = end;
    return true;
}

bool XmlReader::read_end_of_input(XmlEvent& event) {
    if (error_)
        return false;
    set_event(event, XmlEventKind::EndOfInput, input_.size(), input_.size(), {});
    return true;
}

bool XmlReader::read_reference(XmlEvent& event) {
    const auto length = reference_name_length(input_, pos_ + 1);
    const auto semicolon = pos_ + 1 + length;
    if (length == 0 || semicolon >= input_.size() || input_[semicolon] != ';') {
        return fail(pos_, fmt::format("'&' without a closing ';' at byte {}", pos_));
    }
    set_event(event, XmlEventKind::Reference, pos_, semicolon + 1, input_.substr(pos_ + 1, length));
    pos_ = semicolon + 1;
    return true;
}

bool XmlReader::read_markup(XmlEvent& event) {
    const std::string_view rest = input_.substr(pos_);
    if (rest.size() < 2) {
        return fail(pos_, fmt::format("unexpected end of input inside a tag at byte {}", pos_));
    }
    switch (rest[1]) {
    case '/':
        return read_end_tag(event);
    case '?':
        return read_processing_instruction(event);
    case '!':
        if (rest.starts_with("<!--")) {
            return read_delimited(event, XmlEventKind::Comment, 4, "-->", "a comment");
        }
        if (rest.starts_with("<![CDATA[")) {
            return read_delimited(event, XmlEventKind::CData, 9, "]]>", "a CDATA section");
        }
        if (rest.starts_with("<!DOCTYPE"))
            return read_document_type(event);
        if (std::string_view("<!DOCTYPE").starts_with(rest) ||
            std::string_view("<![CDATA[").starts_with(rest) ||
            std::string_view("<!--").starts_with(rest)) {
            return fail(pos_,
                        fmt::format("unexpected end of input inside markup at byte {}", pos_));
        }
        return fail(pos_, fmt::format("malformed markup at byte {}", pos_));
    default: {
        std::size_t colon = std::string_view::npos;
        const auto length = name_length_and_colon(input_, pos_ + 1, colon);
        return read_start_tag(event, length, colon);
    }
    }
}

bool XmlReader::read_delimited(XmlEvent& event, XmlEventKind kind, std::size_t open_size,
                               std::string_view close, const char* what) {
    const auto close_at = input_.find(close, pos_ + open_size);
    if (close_at == std::string_view::npos) {
        return fail(pos_, fmt::format("unexpected end of input inside {} at byte {}", what, pos_));
    }
    const std::size_t end = close_at + close.size();
    set_event(event, kind, pos_, end, input_.substr(pos_ + open_size, close_at - pos_ - open_size));
    pos_ = end;
    return true;
}

bool XmlReader::read_processing_instruction(XmlEvent& event) {
    const auto target = name_length(input_, pos_ + 2);
    if (target == 0) {
        if (pos_ + 2 >= input_.size()) {
            return fail(
                pos_,
                fmt::format("unexpected end of input inside a processing instruction at byte {}",
                            pos_));
        }
        return fail(pos_, fmt::format("malformed processing instruction at byte {}", pos_));
    }
    const auto after_target = pos_ + 2 + target;
    if (after_target < input_.size() && !has(input_[after_target], space) &&
        input_[after_target] != '?') {
        return fail(pos_, fmt::format("malformed processing instruction at byte {}", pos_));
    }
    const bool declaration = input_.substr(pos_ + 2, target) == "xml";
    if (!read_delimited(event, XmlEventKind::ProcessingInstruction, 2, "?>",
                        "a processing instruction"))
        return false;
    if (declaration)
        event.kind = XmlEventKind::XmlDeclaration;
    return true;
}

bool XmlReader::read_document_type(XmlEvent& event) {
    // Only its extent is found: quoted literals, an internal subset and the comments and
    // processing instructions inside it may all hold a `>`. Nothing in it is interpreted.
    const std::size_t size = input_.size();
    std::size_t i = pos_ + 9;
    char quote = 0;
    bool in_subset = false;
    while (i < size) {
        const char c = input_[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            ++i;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (in_subset) {
            if (c == ']') {
                in_subset = false;
            } else if (input_.compare(i, 4, "<!--") == 0 || input_.compare(i, 2, "<?") == 0) {
                const bool comment = input_[i + 1] == '!';
                const auto close = input_.find(comment ? "-->" : "?>", i + (comment ? 4 : 2));
                if (close == std::string_view::npos)
                    break;
                i = close + (comment ? 3 : 2);
                continue;
            }
        } else if (c == '[') {
            in_subset = true;
        } else if (c == '>') {
            set_event(event, XmlEventKind::DocumentType, pos_, i + 1,
                      input_.substr(pos_ + 2, i - pos_ - 2));
            pos_ = i + 1;
            return true;
        }
        ++i;
    }
    return fail(
        pos_,
        fmt::format("unexpected end of input inside a document type declaration at byte {}", pos_));
}

bool XmlReader::read_end_tag(XmlEvent& event) {
    const std::size_t start = pos_;
    const auto length = name_length(input_, start + 2);
    if (length == 0) {
        if (start + 2 >= input_.size()) {
            return fail(start,
                        fmt::format("unexpected end of input inside a tag at byte {}", start));
        }
        return fail(start, fmt::format("malformed end tag at byte {}", start));
    }
    const std::string_view name = input_.substr(start + 2, length);
    const auto close = skip_space(input_, start + 2 + length);
    if (close >= input_.size()) {
        return fail(start, fmt::format("unexpected end of input inside a tag at byte {}", start));
    }
    if (input_[close] != '>') {
        return fail(start, fmt::format("malformed end tag at byte {}", start));
    }
    if (depth_ == 0) {
        return fail(start, fmt::format("end tag </{}> has no open element at byte {}",
                                       printable_name(name), start));
    }
    const OpenElement& top = open_[depth_ - 1];
    const std::string_view open_name(top.name, top.name_size);
    if (open_name != name) {
        return fail(start, fmt::format("end tag </{}> does not match the open element <{}> at "
                                       "byte {}",
                                       printable_name(name), printable_name(open_name), start));
    }
    set_tag(event, XmlEventKind::EndTag, start, close + 1, name, name, top.ns);
    if (top.declarations_before != no_scope)
        undeclare_to(top.declarations_before);
    --depth_;
    pos_ = close + 1;
    return true;
}

std::size_t XmlReader::attribute_value_end(std::size_t tag_start, std::size_t quote_at) {
    const char* const data = input_.data();
    const std::size_t size = input_.size();
    const char quote = data[quote_at];
    const std::size_t value_begin = quote_at + 1;
    const std::size_t stop = attribute_value_stop(data, value_begin, size, quote);
    if (stop < size && data[stop] == quote)
        return stop;
    // The value holds a '<' or a reference, or is not closed: the end of input outranks a '<',
    // which outranks a bad reference.
    const void* close = std::memchr(data + value_begin, quote, size - value_begin);
    if (close == nullptr) {
        fail(tag_start, fmt::format("unexpected end of input inside a tag at byte {}", tag_start));
        return std::string_view::npos;
    }
    const auto value_end = static_cast<std::size_t>(static_cast<const char*>(close) - data);
    const std::string_view value = input_.substr(value_begin, value_end - value_begin);
    if (const auto lt = value.find('<'); lt != std::string_view::npos) {
        fail(tag_start, fmt::format("'<' in an attribute value at byte {}", value_begin + lt));
        return std::string_view::npos;
    }
    for (auto amp = value.find('&'); amp != std::string_view::npos;
         amp = value.find('&', amp + 1)) {
        const auto ref = reference_name_length(value, amp + 1);
        if (ref == 0 || amp + 1 + ref >= value.size() || value[amp + 1 + ref] != ';') {
            fail(tag_start, fmt::format("'&' without a closing ';' at byte {}", value_begin + amp));
            return std::string_view::npos;
        }
    }
    return value_end;
}

bool XmlReader::read_start_tag(XmlEvent& event, std::size_t length, std::size_t colon) {
    const std::size_t start = pos_;
    const std::size_t size = input_.size();
    if (length == 0)
        return fail(start, fmt::format("malformed tag at byte {}", start));
    const std::size_t declarations_before = declarations_.size();
    const auto eof = [&] {
        undeclare_to(declarations_before);
        return fail(start, fmt::format("unexpected end of input inside a tag at byte {}", start));
    };
    const auto malformed = [&](std::size_t at) {
        undeclare_to(declarations_before);
        return fail(start, fmt::format("malformed tag at byte {}", at));
    };
    std::size_t i = start + 1 + length;
    bool empty = false;
    std::size_t content_end = 0;
    while (true) {
        const auto after_space = skip_space(input_, i);
        if (after_space >= size)
            return eof();
        const char c = input_[after_space];
        if (c == '>') {
            content_end = after_space;
            i = after_space + 1;
            break;
        }
        if (c == '/') {
            if (after_space + 1 >= size)
                return eof();
            if (input_[after_space + 1] != '>')
                return malformed(after_space);
            empty = true;
            content_end = after_space;
            i = after_space + 2;
            break;
        }
        if (after_space == i)
            return malformed(i); // attributes need white space before them
        const auto attribute_length = name_length(input_, after_space);
        if (attribute_length == 0)
            return malformed(after_space);
        const std::string_view attribute = input_.substr(after_space, attribute_length);
        auto j = skip_space(input_, after_space + attribute_length);
        if (j >= size)
            return eof();
        if (input_[j] != '=')
            return malformed(j);
        j = skip_space(input_, j + 1);
        if (j >= size)
            return eof();
        const char quote = input_[j];
        if (quote != '"' && quote != '\'')
            return malformed(j);
        const std::size_t value_end = attribute_value_end(start, j);
        if (value_end == std::string_view::npos) {
            undeclare_to(declarations_before);
            return false;
        }
        if (attribute.starts_with("xmlns") && (attribute.size() == 5 || attribute[5] == ':')) {
            if (auto problem =
                    declare(attribute, input_.substr(j + 1, value_end - j - 1), after_space)) {
                undeclare_to(declarations_before);
                return fail_with(std::move(*problem));
            }
        }
        i = value_end + 1;
    }

    const std::string_view name = input_.substr(start + 1, length);
    const ResolvedNamespace ns = resolve(name, colon);
    set_tag(event, empty ? XmlEventKind::EmptyElementTag : XmlEventKind::StartTag, start, i,
            input_.substr(start + 1, content_end - start - 1), name, ns);
    const bool declares = declarations_.size() != declarations_before;
    if (empty) {
        undeclare_to(declarations_before);
    } else {
        push_open(name.data(), length, ns, declares ? declarations_before : no_scope);
    }
    pos_ = i;
    return true;
}

void XmlReader::grow_open() {
    open_.resize(open_.empty() ? 16 : open_.size() * 2);
    open_size_ = open_.size();
}

std::optional<XmlError> XmlReader::declare(std::string_view attribute_name,
                                           std::string_view raw_value, std::size_t offset) {
    const std::string_view prefix =
        attribute_name.size() > 5 ? attribute_name.substr(6) : std::string_view{};
    std::string_view uri = raw_value;
    if (raw_value.find('&') != std::string_view::npos) {
        std::string decoded;
        if (auto ok = decode_text(raw_value, decoded); !ok) {
            return XmlError{offset, fmt::format("{} in a namespace declaration at byte {}",
                                                ok.error().text(), offset)};
        }
        uri = decoded_uris_.emplace_front(std::move(decoded));
    }
    if (attribute_name.size() > 5 && (prefix.empty() || uri.empty())) {
        return XmlError{offset, fmt::format("malformed namespace declaration at byte {}", offset)};
    }
    unprefixed_known_ = false;
    declarations_.push_back(Declaration{prefix, uri, no_declaration});
    if (!in_scope_.empty()) {
        index(declarations_.size() - 1);
    } else if (declarations_.size() > unindexed_declarations) {
        for (std::size_t i = 0; i < declarations_.size(); ++i)
            index(i);
    }
    return std::nullopt;
}

void XmlReader::index(std::size_t declaration) {
    Declaration& added = declarations_[declaration];
    const auto position = static_cast<std::uint32_t>(declaration);
    auto [slot, inserted] = in_scope_.try_emplace(added.prefix, position);
    added.previous = inserted ? no_declaration : slot->second;
    slot->second = position;
}

void XmlReader::undeclare_to(std::size_t count) {
    if (declarations_.size() <= count)
        return;
    unprefixed_known_ = false;
    if (count <= unindexed_declarations) {
        if (!in_scope_.empty())
            in_scope_.clear();
        declarations_.resize(count);
        return;
    }
    while (declarations_.size() > count) {
        const Declaration& last = declarations_.back();
        if (last.previous == no_declaration) {
            in_scope_.erase(last.prefix);
        } else {
            in_scope_[last.prefix] = last.previous;
        }
        declarations_.pop_back();
    }
}

ResolvedNamespace XmlReader::resolve(std::string_view qualified_name, std::size_t colon) {
    if (colon == std::string_view::npos) {
        if (!unprefixed_known_) {
            unprefixed_ = resolve_uncached(qualified_name, colon);
            unprefixed_known_ = true;
        }
        return unprefixed_;
    }
    return resolve_uncached(qualified_name, colon);
}

ResolvedNamespace XmlReader::resolve_uncached(std::string_view qualified_name,
                                              std::size_t colon) const {
    const std::string_view prefix =
        colon == std::string_view::npos ? std::string_view{} : qualified_name.substr(0, colon);
    if (colon != std::string_view::npos && prefix == "xml") {
        return ResolvedNamespace{NamespaceKind::Bound, xml_namespace_uri};
    }
    // Documents declare few namespaces: a walk from the newest declaration finds the binding in
    // scope sooner than a hash would, and the map takes over only past a handful.
    const Declaration* found = nullptr;
    if (in_scope_.empty()) {
        for (auto i = declarations_.size(); i-- > 0;) {
            if (declarations_[i].prefix == prefix) {
                found = &declarations_[i];
                break;
            }
        }
    } else if (auto it = in_scope_.find(prefix); it != in_scope_.end()) {
        found = &declarations_[it->second];
    }
    if (colon != std::string_view::npos) {
        if (found == nullptr)
            return ResolvedNamespace{NamespaceKind::UndeclaredPrefix, {}};
        return ResolvedNamespace{NamespaceKind::Bound, found->uri};
    }
    if (found == nullptr || found->uri.empty())
        return ResolvedNamespace{};
    return ResolvedNamespace{NamespaceKind::Bound, found->uri};
}

AttributeCursor::AttributeCursor(const XmlEvent& tag)
    : rest_(tag.content.substr(std::min(tag.name.size(), tag.content.size()))) {}

std::optional<Attribute> AttributeCursor::next() {
    const auto begin = skip_space(rest_, 0);
    const auto length = name_length(rest_, begin);
    if (length == 0)
        return std::nullopt;
    Attribute attribute;
    attribute.name = rest_.substr(begin, length);
    auto j = skip_space(rest_, begin + length);
    if (j >= rest_.size() || rest_[j] != '=')
        return std::nullopt;
    j = skip_space(rest_, j + 1);
    if (j >= rest_.size())
        return std::nullopt;
    const char quote = rest_[j];
    const auto close = rest_.find(quote, j + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    attribute.raw_value = rest_.substr(j + 1, close - j - 1);
    rest_ = rest_.substr(close + 1);
    return attribute;
}

} // namespace wrenfold::xml
