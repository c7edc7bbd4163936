// Streaming XML pull reader over one in-memory document, and the decoding of references.
// Every metadata document reader, the layout model, the span mergers and the permission and
// bundle document code read XML through it; events are views into the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wrenfold::xml {

enum class XmlEventKind : std::uint8_t {
    StartTag,
    EndTag,
    EmptyElementTag,
    Text,
    CData,
    Comment,
    XmlDeclaration,
    ProcessingInstruction,
    DocumentType,
    Reference,
    EndOfInput,
};

enum class NamespaceKind : std::uint8_t {
    Unbound,          // no prefix and no default namespace in scope
    Bound,            // resolved to `uri`
    UndeclaredPrefix, // a prefix that no declaration in scope binds
};

struct ResolvedNamespace {
    NamespaceKind kind = NamespaceKind::Unbound;
    std::string_view uri; // only for Bound

    bool is(std::string_view expected) const {
        return kind == NamespaceKind::Bound && uri == expected;
    }
};

// One event. Every view points into the reader's input (or, for a namespace URI written with
// references, into storage the reader owns); they live as long as the input and the reader.
struct XmlEvent {
    XmlEventKind kind = XmlEventKind::EndOfInput;
    // Half-open byte span in the input. Consecutive events tile the input without gap.
    std::size_t begin = 0;
    std::size_t end = 0;
    // Start and empty-element tags: the bytes between `<` and `>` (or `/>`): the qualified name
    // followed by the attributes. End tag: its name. Text and CDATA: the characters as written.
    // Comment, declaration, processing instruction: the bytes between `<!--`/`<?` and
    // `-->`/`?>`. Document type declaration: the bytes between `<!` and `>`. Reference: the
    // name between `&` and `;`.
    std::string_view content;
    std::string_view name; // tags only: the qualified name
    ResolvedNamespace ns;  // tags only

    bool is_tag() const {
        return kind == XmlEventKind::StartTag || kind == XmlEventKind::EndTag ||
               kind == XmlEventKind::EmptyElementTag;
    }
    // The part of the qualified name after the first ':', the whole name when it has none.
    std::string_view local_name() const;
};

struct XmlError {
    std::size_t offset = 0;
    std::string description;

    const std::string& text() const { return description; }
};

// The reader. It never processes a document type declaration (it reports it as one event and
// goes on), expands no entity, keeps no element tree and does not recurse; it needs neither a
// root element nor a closed document. One leading UTF-8 byte order mark is skipped. It works on
// bytes: callers that need valid UTF-8 check it first.
class XmlReader {
public:
    explicit XmlReader(std::string_view input);

    // The next event. After the end of input it keeps returning EndOfInput; after an error it
    // keeps returning that error.
    std::expected<XmlEvent, XmlError> next();

    std::string_view input() const { return input_; }
    std::size_t position() const { return pos_; }
    // Number of open elements.
    std::size_t depth() const { return open_.size(); }

private:
    struct OpenElement {
        std::size_t name_begin;
        std::size_t name_size;
        ResolvedNamespace ns;
        std::size_t declarations_before;
    };
    struct Declaration {
        std::string_view prefix; // empty for the default namespace
        std::string_view uri;    // empty: the default namespace is undeclared
        std::uint32_t previous;  // index of the declaration it shadows, or no_declaration
    };
    static constexpr std::uint32_t no_declaration = 0xffffffffu;

    std::expected<XmlEvent, XmlError> fail(std::size_t offset, std::string description);
    std::expected<XmlEvent, XmlError> read_text();
    std::expected<XmlEvent, XmlError> read_reference();
    std::expected<XmlEvent, XmlError> read_markup();
    std::expected<XmlEvent, XmlError> read_start_tag();
    // A start tag that is only a name, `length` bytes long, with its first ':' at `colon`.
    std::expected<XmlEvent, XmlError> read_plain_start_tag(std::size_t length, std::size_t colon);
    std::expected<XmlEvent, XmlError> read_end_tag();
    std::expected<XmlEvent, XmlError> read_checked_end_tag();
    std::expected<XmlEvent, XmlError> read_delimited(XmlEventKind kind, std::size_t open_size,
                                                     std::string_view close, const char* what);
    std::expected<XmlEvent, XmlError> read_processing_instruction();
    std::expected<XmlEvent, XmlError> read_document_type();
    std::optional<XmlError> declare(std::string_view attribute_name, std::string_view raw_value,
                                    std::size_t offset);
    // `colon`: where the name's first ':' is, npos when it has none.
    ResolvedNamespace resolve(std::string_view qualified_name, std::size_t colon);
    ResolvedNamespace resolve_uncached(std::string_view qualified_name, std::size_t colon) const;
    void undeclare_to(std::size_t count) {
        if (declarations_.size() > count)
            undeclare_slow(count);
    }
    void undeclare_slow(std::size_t count);

    std::string_view input_;
    std::size_t pos_ = 0;
    std::optional<XmlError> error_;
    std::vector<OpenElement> open_;
    std::vector<Declaration> declarations_;
    std::unordered_map<std::string_view, std::uint32_t> in_scope_; // prefix -> declaration
    std::deque<std::string> decoded_uris_;        // URIs written with references, decoded once
    std::optional<ResolvedNamespace> unprefixed_; // what unprefixed names resolve to now
};

struct Attribute {
    std::string_view name;
    std::string_view raw_value; // as written, references not expanded
};

// Walks the attributes of a start or empty-element tag's content (as the reader has already
// checked it).
class AttributeCursor {
public:
    explicit AttributeCursor(const XmlEvent& tag);
    std::optional<Attribute> next();

private:
    std::string_view rest_;
};

struct ReferenceError {
    enum class Kind : std::uint8_t { UnknownEntity, InvalidCharacterReference, Unterminated };
    Kind kind;
    std::string description;

    const std::string& text() const { return description; }
};

// Appends the character a reference stands for: the five predefined entities, and numeric
// references written in decimal or, after a lower-case "x", in hexadecimal, whose value is
// neither 0 nor outside the Unicode scalar values. `name` is the text between `&` and `;`.
std::expected<void, ReferenceError> decode_reference(std::string_view name, std::string& out);

// Appends `raw` with every reference in it expanded as decode_reference does.
std::expected<void, ReferenceError> decode_text(std::string_view raw, std::string& out);

// A name from a document made fit for an error text: invalid UTF-8 replaced, long names cut.
std::string printable_name(std::string_view name);

} // namespace wrenfold::xml
