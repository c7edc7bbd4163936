/*
 * Reads XML as a pull parser: each XmlReader::next call returns one event (text, reference, tag,
 * comment, CDATA, processing instruction, declaration, document type or end of input) whose
 * offsets and views point into the input. End tags must match the innermost element on open_.
 * xmlns attributes push onto declarations_, while in_scope_ maps each prefix to its newest
 * declaration so that element names resolve to namespaces. The first error is stored, and every
 * later call returns it again. Text, references and attribute values come back raw: decode_text
 * and decode_reference turn them into characters, and AttributeCursor walks a tag's attributes
 * afterwards.
 */
#include "metadata/xml_reader.h"

#include "domain/unicode_text.h"

#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <fmt/format.h>

namespace wrenfold::xml {
namespace {

// The namespace the reserved 'xml' prefix is bound to without any declaration; resolve_uncached
// returns it.
constexpr std::string_view xml_namespace_uri = "http://www.w3.org/XML/1998/namespace";
// A UTF-8 byte order mark; the constructor skips it when the input starts with it.
constexpr std::string_view xml_byte_order_mark = "\xef\xbb\xbf";

// Bit flags, so one table byte holds all three classes of a character.
enum CharClass : std::uint8_t { name_start = 1, name_char = 2, space = 4 };

// Builds the class table at compile time. Every byte from 0x80 up counts as a name start and a
// name character, so multi-byte UTF-8 names pass without being decoded. Digits, '-' and '.' may
// only follow the first character.
constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool start = letter || c == '_' || c == ':' || c >= 0x80;
        const bool more = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
        table[c] = static_cast<std::uint8_t>((start ? name_start : 0) | (more ? name_char : 0));
    }
    for (char c : {' ', '\t', '\r', '\n'}) {
        table[static_cast<unsigned char>(c)] |= space;
    }
    return table;
}
constexpr auto classes = make_classes();

// Indexes as unsigned so that bytes from 0x80 reach the table's upper half instead of going
// negative.
bool has(char c, CharClass which) {
    return (classes[static_cast<unsigned char>(c)] & which) != 0;
}

#if defined(__SSE2__)
// The bytes among 16 that are not name characters, one bit each (bit i for byte i).
unsigned non_name_bytes(__m128i bytes) {
    // Tests 16 bytes at once for low <= v <= high. After subtracting low, values below it wrap to
    // large unsigned ones, and a saturating subtract of the width leaves zero only in range. For
    // example, 'c' gives 2 - 25 = 0 (in range), while '{' gives 26 - 25 = 1 (out).
    const auto in_range = [](__m128i v, char low, char high) {
        const __m128i offset = _mm_sub_epi8(v, _mm_set1_epi8(low));
        return _mm_cmpeq_epi8(_mm_subs_epu8(offset, _mm_set1_epi8(static_cast<char>(high - low))),
                              _mm_setzero_si128());
    };
    // Setting bit 0x20 folds 'A'..'Z' onto 'a'..'z'; the neighbours it also folds, such as '@' and
    // '[', land outside the range.
    const __m128i letters = in_range(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), 'a', 'z');
    const __m128i digits = in_range(bytes, '0', '9');
    const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('_')),
                                                    _mm_cmpeq_epi8(bytes, _mm_set1_epi8(':'))),
                                       _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('-')),
                                                    _mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'))));
    // Bytes from 0x80 have their sign bit set: the mask below counts them as name characters.
    const __m128i named = _mm_or_si128(_mm_or_si128(letters, digits), _mm_or_si128(marks, bytes));
    // movemask takes the top bit of each byte, which is set for name characters; inverting and
    // keeping 16 bits gives the stops.
    return ~static_cast<unsigned>(_mm_movemask_epi8(named)) & 0xffffu;
}
#endif

// Length of the XML name starting at `from` as name_length gives it, and the offset of its first
// ':' within it (npos when it has none), found in the same walk.
std::size_t name_length_and_colon(std::string_view s, std::size_t from, std::size_t& colon) {
    colon = std::string_view::npos;
    const char* data = s.data();
    const std::size_t size = s.size();
    // The first byte must be a name start; the loops below accept any name character after it.
    if (from >= size || !has(data[from], name_start))
        return 0;
    std::size_t i = from;
#if defined(__SSE2__)
    while (i + 16 <= size) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const unsigned stops = non_name_bytes(bytes);
        // These are the bits below the first stop, i.e. the name's bytes in this chunk: a stop at
        // byte 5 gives 0b11111, and with no stop the whole chunk is name.
        const unsigned within = stops == 0 ? 0xffffu : (1u << __builtin_ctz(stops)) - 1u;
        // Colons past the name's end belong to later text and are masked off.
        const unsigned colons =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(':')))) &
            within;
        // Only the first colon is kept, since a later chunk may hold more.
        if (colons != 0 && colon == std::string_view::npos)
            colon = i - from + static_cast<std::size_t>(__builtin_ctz(colons));
        if (stops != 0)
            return i - from + static_cast<std::size_t>(__builtin_ctz(stops));
        i += 16;
    }
#endif
    // Scalar tail for the last bytes short of a full chunk, or for the whole name without SSE2; it
    // follows the same rules as the chunk loop.
    while (i < size && has(data[i], name_char)) {
        if (data[i] == ':' && colon == std::string_view::npos)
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
#if defined(__SSE2__)
    // Compares 16 bytes at a time against both stop characters; the lowest set bit is the first
    // stop, so '<' at byte 3 of a chunk starting at 40 returns 43.
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    while (from + 16 <= size) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
        const int hits =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, lt), _mm_cmpeq_epi8(chunk, amp)));
        if (hits != 0)
            return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
        from += 16;
    }
#endif
    // Finishes the bytes past the last full chunk; returning size means the text runs to the end
    // of input.
    while (from < size && data[from] != '<' && data[from] != '&')
        ++from;
    return from;
}

// Whether the `n` bytes at `a` and at `b` are the same; names are short, so a library call
// would cost more than the comparison.
bool same_bytes(const char* a, const char* b, std::size_t n) {
    // Compares eight bytes per step; memcpy reads them without an alignment requirement.
    while (n >= 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y)
            return false;
        a += 8;
        b += 8;
        n -= 8;
    }
    while (n > 0) {
        if (*a++ != *b++)
            return false;
        --n;
    }
    return true;
}

std::size_t skip_space(std::string_view s, std::size_t from) {
    while (from < s.size() && has(s[from], space))
        ++from;
    return from;
}

// Length of a reference name at `from` (after the `&`): name characters, `#` allowed first.
std::size_t reference_name_length(std::string_view s, std::size_t from) {
    // A '#' is accepted only first and the rest must be name characters, so '#x41' counts 4 while
    // ';' or a space ends the count. A result of 0 means no name, which callers report as
    // unterminated.
    std::size_t i = from;
    if (i < s.size() && s[i] == '#')
        ++i;
    while (i < s.size() && has(s[i], name_char))
        ++i;
    return i - from;
}

// Encodes the code point as 1 to 4 UTF-8 bytes according to its range; e.g. 0x100 falls in the
// two-byte range and gives 0xC4 0x80.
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

// Parses decimal digits, or hexadecimal digits of either case when hex is set; any other
// character, or no digits at all, gives nullopt.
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
        // Checked after each digit: while value stays at most 0x10ffff, value * 16 + 15 still fits
        // in 32 bits, so the sum can't wrap before it is refused.
        if (value > 0x10ffff)
            return std::nullopt; // also stops any overflow
    }
    // Zero and the surrogate range are refused; &#55296; is 0xd800 and fails here.
    if (value == 0 || (value >= 0xd800 && value <= 0xdfff))
        return std::nullopt;
    return value;
}

} // namespace

// Names in messages are cut to 200 bytes and marked with an ellipsis; the cut may fall inside a
// multi-byte sequence, so the lossy conversion runs on the cut text.
std::string printable_name(std::string_view name) {
    constexpr std::size_t limit = 200;
    if (name.size() <= limit)
        return to_utf8_lossy(name);
    return to_utf8_lossy(name.substr(0, limit)) + "…";
}

// Returns the part after the first ':', or the whole name when there is none.
std::string_view XmlEvent::local_name() const {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// name is the text between '&' and ';'. A leading '#' selects a character reference, hexadecimal
// only with a lowercase 'x', so '#x41' and '#65' both append 'A'; otherwise only the five
// predefined entities are known. The result is appended to out.
std::expected<void, ReferenceError> decode_reference(std::string_view name, std::string& out) {
    if (!name.empty() && name[0] == '#') {
        const bool hex = name.size() > 1 && name[1] == 'x';
        // A bare '#' or '#x' leaves no digits and is refused.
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

// Appends raw to out with each reference decoded, so 'a&amp;b' appends 'a&b'. The first bad
// reference stops the walk and returns its error, leaving out with the text decoded up to it.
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
        // A reference needs at least one name character followed directly by ';'; the byte offset
        // in the message counts within raw.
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

// The input is only viewed, so it must outlive the reader and every event, whose views point into
// it; offsets count from the input's start, byte order mark included.
XmlReader::XmlReader(std::string_view input) : input_(input) {
    if (input_.starts_with(xml_byte_order_mark))
        pos_ = xml_byte_order_mark.size();
    // Reserved up front so that the first 32 open elements and 8 declarations don't reallocate.
    open_.reserve(32);
    declarations_.reserve(8);
}

// Records the error before returning it, so every later next() returns the same error instead of
// reading on.
std::expected<XmlEvent, XmlError> XmlReader::fail(std::size_t offset, std::string description) {
    error_ = XmlError{offset, std::move(description)};
    return std::unexpected(*error_);
}

// Dispatches on the byte at pos_: '<' starts markup, '&' starts a reference, and anything else is
// text up to the next of those.
std::expected<XmlEvent, XmlError> XmlReader::next() {
    if (error_)
        return std::unexpected(*error_);
    // At the end, every call returns EndOfInput as an empty event at the input's size.
    if (pos_ >= input_.size()) {
        std::expected<XmlEvent, XmlError> result(std::in_place);
        XmlEvent& event = *result;
        event.kind = XmlEventKind::EndOfInput;
        event.begin = event.end = input_.size();
        return result;
    }
    switch (input_[pos_]) {
    case '<':
        return read_markup();
    case '&':
        return read_reference();
    default:
        return read_text();
    }
}

[[gnu::always_inline]] inline std::expected<XmlEvent, XmlError> XmlReader::read_text() {
    // Text stops at '<' or '&', so a reference splits character data into separate Text and
    // Reference events; the content is raw and is not decoded.
    const std::size_t end = character_data_end(input_.data(), pos_, input_.size());
    std::expected<XmlEvent, XmlError> result(std::in_place);
    XmlEvent& event = *result;
    event.kind = XmlEventKind::Text;
    event.begin = pos_;
    event.end = end;
    event.content = std::string_view(input_.data() + pos_, end - pos_);
    pos_ = end;
    return result;
}

std::expected<XmlEvent, XmlError> XmlReader::read_reference() {
    // Checked like decode_text's references. The content is the name without '&' and ';': '&amp;'
    // at byte 10 gives content 'amp' and end 15. It is not decoded here.
    const auto length = reference_name_length(input_, pos_ + 1);
    const auto semicolon = pos_ + 1 + length;
    if (length == 0 || semicolon >= input_.size() || input_[semicolon] != ';') {
        return fail(pos_, fmt::format("'&' without a closing ';' at byte {}", pos_));
    }
    std::expected<XmlEvent, XmlError> result(std::in_place);
    XmlEvent& event = *result;
    event.kind = XmlEventKind::Reference;
    event.begin = pos_;
    event.end = semicolon + 1;
    event.content = input_.substr(pos_ + 1, length);
    pos_ = event.end;
    return result;
}

[[gnu::always_inline]] inline std::expected<XmlEvent, XmlError> XmlReader::read_markup() {
    const std::string_view rest = input_.substr(pos_);
    // A lone '<' as the last byte can't start anything.
    if (rest.size() < 2) {
        return fail(pos_, fmt::format("unexpected end of input inside a tag at byte {}", pos_));
    }
    switch (rest[1]) {
    case '/':
        return read_end_tag();
    case '?':
        return read_processing_instruction();
    case '!':
        if (rest.starts_with("<!--")) {
            return read_delimited(XmlEventKind::Comment, 4, "-->", "a comment");
        }
        if (rest.starts_with("<![CDATA[")) {
            return read_delimited(XmlEventKind::CData, 9, "]]>", "a CDATA section");
        }
        if (rest.starts_with("<!DOCTYPE"))
            return read_document_type();
        // rest is a proper prefix of one of the openers, as when the input ends with '<!-', so the
        // input ran out rather than being malformed.
        if (std::string_view("<!DOCTYPE").starts_with(rest) ||
            std::string_view("<![CDATA[").starts_with(rest) ||
            std::string_view("<!--").starts_with(rest)) {
            return fail(pos_,
                        fmt::format("unexpected end of input inside markup at byte {}", pos_));
        }
        return fail(pos_, fmt::format("malformed markup at byte {}", pos_));
    default:
        return read_start_tag();
    }
}

std::expected<XmlEvent, XmlError> XmlReader::read_delimited(XmlEventKind kind,
                                                            std::size_t open_size,
                                                            std::string_view close,
                                                            const char* what) {
    // Searches for the closer only after the opener, so in '<!-->' the two can't overlap. For
    // example, '<!--x-->' at 0 gives close_at 5, content 'x' and end 8.
    const auto close_at = input_.find(close, pos_ + open_size);
    if (close_at == std::string_view::npos) {
        return fail(pos_, fmt::format("unexpected end of input inside {} at byte {}", what, pos_));
    }
    std::expected<XmlEvent, XmlError> result(std::in_place);
    XmlEvent& event = *result;
    event.kind = kind;
    event.begin = pos_;
    event.end = close_at + close.size();
    event.content = input_.substr(pos_ + open_size, close_at - pos_ - open_size);
    pos_ = event.end;
    return result;
}

std::expected<XmlEvent, XmlError> XmlReader::read_processing_instruction() {
    // The target must be a name directly after '<?'; a missing target at the end of input is
    // reported as truncation, anywhere else as malformed.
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
    // The target must be followed by white space or '?'; when the input ends right after it,
    // read_delimited reports the truncation.
    if (after_target < input_.size() && !has(input_[after_target], space) &&
        input_[after_target] != '?') {
        return fail(pos_, fmt::format("malformed processing instruction at byte {}", pos_));
    }
    auto event =
        read_delimited(XmlEventKind::ProcessingInstruction, 2, "?>", "a processing instruction");
    // Only a target of exactly 'xml' makes a declaration: target is the whole name's length, so
    // 'xml-stylesheet' stays a processing instruction.
    if (event && input_.substr(event->begin + 2, target) == "xml") {
        event->kind = XmlEventKind::XmlDeclaration;
    }
    return event;
}

std::expected<XmlEvent, XmlError> XmlReader::read_document_type() {
    // Only its extent is found: quoted literals, an internal subset and the comments and
    // processing instructions inside it may all hold a `>`. Nothing in it is interpreted.
    const std::size_t size = input_.size();
    // Scanning starts past '<!DOCTYPE'. quote holds the open quote character or 0, and in_subset
    // is true between '[' and ']'; inside quotes, ']' and '>' are ignored until the quote closes.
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
            std::expected<XmlEvent, XmlError> result(std::in_place);
            XmlEvent& event = *result;
            event.kind = XmlEventKind::DocumentType;
            event.begin = pos_;
            event.end = i + 1;
            event.content = input_.substr(pos_ + 2, i - pos_ - 2);
            pos_ = event.end;
            return result;
        }
        ++i;
    }
    return fail(
        pos_,
        fmt::format("unexpected end of input inside a document type declaration at byte {}", pos_));
}

[[gnu::always_inline]] inline std::expected<XmlEvent, XmlError> XmlReader::read_end_tag() {
    // The usual case: the end tag names the open element. Compare against it directly rather
    // than walk the name first; anything else takes the full checks.
    const std::size_t start = pos_;
    const std::size_t size = input_.size();
    // With nothing open, the checked path produces the error message.
    if (open_.empty())
        return read_checked_end_tag();
    const OpenElement& top = open_.back();
    // Position just past where the open element's name would end in this tag; it is checked
    // against size before input_[after_name] is read.
    const std::size_t after_name = start + 2 + top.name_size;
    // The byte after the name must not continue it, so '</ab>' does not match an open 'a'.
    if (after_name >= size ||
        !same_bytes(input_.data() + start + 2, input_.data() + top.name_begin, top.name_size) ||
        has(input_[after_name], name_char))
        return read_checked_end_tag();
    const auto close = skip_space(input_, after_name);
    if (close >= size || input_[close] != '>')
        return read_checked_end_tag();
    std::expected<XmlEvent, XmlError> result(std::in_place);
    XmlEvent& event = *result;
    event.kind = XmlEventKind::EndTag;
    event.begin = start;
    event.end = close + 1;
    event.content = event.name = std::string_view(input_.data() + start + 2, top.name_size);
    event.ns = top.ns;
    // Closes the element's scope by dropping the declarations made on its start tag, then the
    // element itself.
    undeclare_to(top.declarations_before);
    open_.pop_back();
    pos_ = event.end;
    return result;
}

// Full check of an end tag, also reached whenever the fast path finds anything unusual. It
// reports, in this order, truncation, a malformed tag, a tag with no open element, or one naming
// another element.
std::expected<XmlEvent, XmlError> XmlReader::read_checked_end_tag() {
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
    if (open_.empty()) {
        return fail(start, fmt::format("end tag </{}> has no open element at byte {}",
                                       printable_name(name), start));
    }
    const OpenElement& top = open_.back();
    const std::string_view open_name = input_.substr(top.name_begin, top.name_size);
    // Names are compared as written, prefix included, so '</p:a>' does not close '<q:a>' even if
    // both prefixes name one namespace.
    if (open_name != name) {
        return fail(start, fmt::format("end tag </{}> does not match the open element <{}> at "
                                       "byte {}",
                                       printable_name(name), printable_name(open_name), start));
    }
    std::expected<XmlEvent, XmlError> result(std::in_place);
    XmlEvent& event = *result;
    event.kind = XmlEventKind::EndTag;
    event.begin = start;
    event.end = close + 1;
    event.content = name;
    event.name = name;
    event.ns = top.ns;
    undeclare_to(top.declarations_before);
    open_.pop_back();
    pos_ = event.end;
    return result;
}

// Handles '<name>' with no attributes or spaces: end is start + length + 2 for the '<' and '>'. No
// declarations were made, so the element's scope begins at the current declaration count.
std::expected<XmlEvent, XmlError> XmlReader::read_plain_start_tag(std::size_t length,
                                                                  std::size_t colon) {
    const std::size_t start = pos_;
    const std::string_view name(input_.data() + start + 1, length);
    std::expected<XmlEvent, XmlError> result(std::in_place);
    XmlEvent& event = *result;
    event.kind = XmlEventKind::StartTag;
    event.begin = start;
    event.end = start + length + 2;
    event.content = event.name = name;
    // Resolved before the push; the end tag reuses this namespace rather than resolving again.
    event.ns = resolve(name, colon);
    open_.push_back(OpenElement{start + 1, length, event.ns, declarations_.size()});
    pos_ = event.end;
    return result;
}

// Reads a start or empty-element tag, checking each attribute's syntax and applying xmlns
// declarations as they appear, so the element's own declarations take part in resolving its name.
std::expected<XmlEvent, XmlError> XmlReader::read_start_tag() {
    const std::size_t start = pos_;
    const std::size_t size = input_.size();
    std::size_t colon = std::string_view::npos;
    const auto length = name_length_and_colon(input_, start + 1, colon);
    if (length == 0)
        return fail(start, fmt::format("malformed tag at byte {}", start));
    // The common '<name>' case skips the attribute loop.
    if (start + 1 + length < size && input_[start + 1 + length] == '>') {
        return read_plain_start_tag(length, colon);
    }
    // Declarations made by this tag lie above this count; every failure path below undoes them
    // before reporting.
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
    // Each pass reads one attribute or the tag's end; i is just past the last thing read.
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
        // i is right after the name or a closing quote, so this means no white space was skipped.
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
        const auto value_begin = j + 1;
        // A value ends at the first matching quote, so the other quote may appear inside it, as in
        // title="it's".
        const void* close = std::memchr(input_.data() + value_begin, quote, size - value_begin);
        if (close == nullptr)
            return eof();
        const auto value_end =
            static_cast<std::size_t>(static_cast<const char*>(close) - input_.data());
        const std::string_view value = input_.substr(value_begin, value_end - value_begin);
        // Values are only checked here, not decoded: '<' is refused outright, and each '&' must
        // begin a reference closed by ';'.
        if (const auto lt = value.find('<'); lt != std::string_view::npos) {
            undeclare_to(declarations_before);
            return fail(start,
                        fmt::format("'<' in an attribute value at byte {}", value_begin + lt));
        }
        for (auto amp = value.find('&'); amp != std::string_view::npos;
             amp = value.find('&', amp + 1)) {
            const auto ref = reference_name_length(value, amp + 1);
            // Same termination check as decode_text, with offsets reported in input bytes.
            if (ref == 0 || amp + 1 + ref >= value.size() || value[amp + 1 + ref] != ';') {
                undeclare_to(declarations_before);
                return fail(start,
                            fmt::format("'&' without a closing ';' at byte {}", value_begin + amp));
            }
        }
        // Only 'xmlns', or 'xmlns:' followed by a prefix, declares; 'xmlnsx' is an ordinary
        // attribute.
        if (attribute.starts_with("xmlns") && (attribute.size() == 5 || attribute[5] == ':')) {
            if (auto problem = declare(attribute, value, after_space)) {
                undeclare_to(declarations_before);
                // declare built the error itself; it is stored so that later calls repeat it.
                error_ = std::move(*problem);
                return std::unexpected(*error_);
            }
        }
        i = value_end + 1;
    }

    std::expected<XmlEvent, XmlError> result(std::in_place);
    XmlEvent& event = *result;
    event.kind = empty ? XmlEventKind::EmptyElementTag : XmlEventKind::StartTag;
    event.begin = start;
    event.end = i;
    // content holds the name and attributes without the '<' and the closing '>' or '/>';
    // AttributeCursor reads the attributes from it.
    event.content = input_.substr(start + 1, content_end - start - 1);
    event.name = input_.substr(start + 1, length);
    // Resolved while the tag's own declarations are in scope.
    event.ns = resolve(event.name, colon);
    // An empty element's scope ends with its tag, so its declarations are dropped now; otherwise
    // they stay until the matching end tag pops the element.
    if (empty) {
        undeclare_to(declarations_before);
    } else {
        open_.push_back(OpenElement{start + 1, length, event.ns, declarations_before});
    }
    pos_ = i;
    return result;
}

// Records one namespace declaration and returns an error, changing nothing, on a bad value. For
// 'xmlns:p' the prefix is 'p'; for 'xmlns' it is empty, meaning the default namespace.
std::optional<XmlError> XmlReader::declare(std::string_view attribute_name,
                                           std::string_view raw_value, std::size_t offset) {
    const std::string_view prefix =
        attribute_name.size() > 5 ? attribute_name.substr(6) : std::string_view{};
    std::string_view uri = raw_value;
    // Only values holding references are decoded. The decoded string is kept in decoded_uris_, so
    // uri views the reader's copy rather than the local string, which ends with this block.
    if (raw_value.find('&') != std::string_view::npos) {
        std::string decoded;
        if (auto ok = decode_text(raw_value, decoded); !ok) {
            return XmlError{offset, fmt::format("{} in a namespace declaration at byte {}",
                                                ok.error().text(), offset)};
        }
        uri = decoded_uris_.emplace_back(std::move(decoded));
    }
    // A prefixed declaration needs a prefix and a non-empty URI; a default declaration with an
    // empty URI is allowed and leaves unprefixed names in no namespace.
    if (attribute_name.size() > 5 && (prefix.empty() || uri.empty())) {
        return XmlError{offset, fmt::format("malformed namespace declaration at byte {}", offset)};
    }
    const auto index = static_cast<std::uint32_t>(declarations_.size());
    // Any declaration may change the cached default-namespace result.
    unprefixed_.reset();
    // in_scope_ maps each prefix to its newest declaration, and each declaration keeps the index
    // it shadowed. For example, if 'p' is declared at index 0 and again at 3, entry 3 records 0,
    // the map points to 3, and popping 3 restores 0.
    auto [slot, inserted] = in_scope_.try_emplace(prefix, index);
    declarations_.push_back(Declaration{prefix, uri, inserted ? no_declaration : slot->second});
    slot->second = index;
    return std::nullopt;
}

// Pops declarations down to count, newest first, pointing each prefix back to the declaration it
// shadowed or removing it when it shadowed none. Popping in that order means each restore sees the
// state from before that declaration.
void XmlReader::undeclare_slow(std::size_t count) {
    unprefixed_.reset();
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

// Unprefixed names are resolved once per change of declarations and cached in unprefixed_;
// prefixed names are looked up each time.
ResolvedNamespace XmlReader::resolve(std::string_view qualified_name, std::size_t colon) {
    if (colon == std::string_view::npos) {
        // Unprefixed names take the default namespace, which changes only with declarations.
        if (!unprefixed_) {
            unprefixed_ = resolve_uncached(qualified_name, colon);
        }
        return *unprefixed_;
    }
    return resolve_uncached(qualified_name, colon);
}

ResolvedNamespace XmlReader::resolve_uncached(std::string_view qualified_name,
                                              std::size_t colon) const {
    const std::string_view prefix =
        colon == std::string_view::npos ? std::string_view{} : qualified_name.substr(0, colon);
    // The 'xml' prefix is always bound and needs no declaration.
    if (colon != std::string_view::npos && prefix == "xml") {
        return ResolvedNamespace{NamespaceKind::Bound, xml_namespace_uri};
    }
    // Documents usually declare one default namespace on the root: look at the newest
    // declaration first before asking the map.
    const Declaration* found = nullptr;
    // The newest declaration, when its prefix matches, is the one in scope for that prefix, so the
    // map lookup can be skipped.
    if (!declarations_.empty() && declarations_.back().prefix == prefix) {
        found = &declarations_.back();
    } else if (auto it = in_scope_.find(prefix); it != in_scope_.end()) {
        found = &declarations_[it->second];
    }
    // A prefix with no declaration yields UndeclaredPrefix rather than failing the read.
    if (colon != std::string_view::npos) {
        if (found == nullptr)
            return ResolvedNamespace{NamespaceKind::UndeclaredPrefix, {}};
        return ResolvedNamespace{NamespaceKind::Bound, found->uri};
    }
    // No default declaration, or one with an empty URI, gives the empty result, meaning no
    // namespace.
    if (found == nullptr || found->uri.empty())
        return ResolvedNamespace{};
    return ResolvedNamespace{NamespaceKind::Bound, found->uri};
}

// Starts after the tag's name within content; min keeps substr in range when content is shorter
// than the name.
AttributeCursor::AttributeCursor(const XmlEvent& tag)
    : rest_(tag.content.substr(std::min(tag.name.size(), tag.content.size()))) {}

// Returns the next attribute with its value undecoded and moves past it. It yields nullopt at the
// end of the tag or at text it can't read as name=quoted value. It only slices the content and
// relies on the reader's earlier checks of the same tag.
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
    // The value ends at the next copy of whichever quote opened it.
    const char quote = rest_[j];
    const auto close = rest_.find(quote, j + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    attribute.raw_value = rest_.substr(j + 1, close - j - 1);
    rest_ = rest_.substr(close + 1);
    return attribute;
}

} // namespace wrenfold::xml
