// Streaming XML pull reader over one in-memory document, and the decoding of references.
// Every metadata document reader, the layout model, the span mergers and the permission and
// bundle document code read XML through it; events are views into the caller's buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <forward_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    std::string_view local_name() const {
        const auto colon = name.find(':');
        return colon == std::string_view::npos ? name : name.substr(colon + 1);
    }
};

struct XmlError {
    std::size_t offset = 0;
    std::string description;

    const std::string& text() const { return description; }
};

// The pieces of the reader's inline reading below; nothing outside the reader uses them.
namespace detail {

// What the reader's scans ask of a byte.
enum ByteClass : std::uint8_t {
    name_start = 1,
    name_char = 2,
    space = 4,
    unprefixed_name_char = 8, // a name character other than ':'
};

constexpr std::array<std::uint8_t, 256> make_byte_classes() {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool start = letter || c == '_' || c == ':' || c >= 0x80;
        const bool more = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
        table[c] = static_cast<std::uint8_t>((start ? name_start : 0) | (more ? name_char : 0) |
                                             (more && c != ':' ? unprefixed_name_char : 0));
    }
    for (char c : {' ', '\t', '\r', '\n'}) {
        table[static_cast<unsigned char>(c)] |= space;
    }
    return table;
}
inline constexpr std::array<std::uint8_t, 256> byte_classes = make_byte_classes();

inline bool has(char c, ByteClass which) {
    return (byte_classes[static_cast<unsigned char>(c)] & which) != 0;
}

// The offset of the first byte that is `a`, `b` or `c` at or after `from` within the whole
// 16-byte blocks that follow it; npos when there is none there, `from` then being where the
// blocks ran out.
inline std::size_t find_in_blocks(const char* data, std::size_t& from, std::size_t size, char a,
                                  char b, char c) {
#if defined(__SSE2__)
    const __m128i as = _mm_set1_epi8(a);
    const __m128i bs = _mm_set1_epi8(b);
    const __m128i cs = _mm_set1_epi8(c);
    for (; from + 16 <= size; from += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
        const int hits = _mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, as), _mm_cmpeq_epi8(block, bs)),
                         _mm_cmpeq_epi8(block, cs)));
        if (hits != 0)
            return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
    }
#else
    (void)data;
    (void)from;
    (void)size;
    (void)a;
    (void)b;
    (void)c;
#endif
    return static_cast<std::size_t>(-1);
}

// The end of the run of name characters other than ':' at `from`, walked four bytes a step.
inline std::size_t unprefixed_name_end(const char* data, std::size_t from, std::size_t size) {
    for (; from + 4 <= size; from += 4) {
        if (!has(data[from], unprefixed_name_char))
            return from;
        if (!has(data[from + 1], unprefixed_name_char))
            return from + 1;
        if (!has(data[from + 2], unprefixed_name_char))
            return from + 2;
        if (!has(data[from + 3], unprefixed_name_char))
            return from + 3;
    }
    while (from < size && has(data[from], unprefixed_name_char))
        ++from;
    return from;
}

template <typename Word> Word load_word(const char* at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Whether the `n` bytes at `a` and at `b` are the same, for n > 0; names are short, so a library
// call would cost more than the comparison. Words that overlap cover the tail.
inline bool same_name(const char* a, const char* b, std::size_t n) {
    using std::uint32_t;
    using std::uint64_t;
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            if (load_word<uint64_t>(a + i) != load_word<uint64_t>(b + i))
                return false;
        }
        return load_word<uint64_t>(a + n - 8) == load_word<uint64_t>(b + n - 8);
    }
    if (n >= 4) {
        return load_word<uint32_t>(a) == load_word<uint32_t>(b) &&
               load_word<uint32_t>(a + n - 4) == load_word<uint32_t>(b + n - 4);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

inline void set_event(XmlEvent& event, XmlEventKind kind, std::size_t begin, std::size_t end,
                      std::string_view content) {
    event.kind = kind;
    event.begin = begin;
    event.end = end;
    event.content = content;
    event.name = {};
    event.ns = {};
}

inline void set_tag(XmlEvent& event, XmlEventKind kind, std::size_t begin, std::size_t end,
                    std::string_view content, std::string_view name, const ResolvedNamespace& ns) {
    event.kind = kind;
    event.begin = begin;
    event.end = end;
    event.content = content;
    event.name = name;
    event.ns = ns;
}

} // namespace detail

// The reader. It never processes a document type declaration (it reports it as one event and
// goes on), expands no entity, keeps no element tree and does not recurse; it needs neither a
// root element nor a closed document. One leading UTF-8 byte order mark is skipped. It works on
// bytes: callers that need valid UTF-8 check it first.
class XmlReader {
public:
    explicit XmlReader(std::string_view input);

    // Fills `event` with the next event and returns true, or returns false on a syntax error,
    // which error() then describes. After the end of input it keeps giving EndOfInput; after an
    // error it keeps failing. Every field of `event` is set, so one event can serve a whole
    // reading: the hot readers use this form, which builds no result per event and whose usual
    // paths are compiled into the reading loop (defined below).
    bool next(XmlEvent& event);
    // The error of the last failed call of next.
    const XmlError& error() const { return *error_; }

    // The next event or the error, for readers where a copy of each event does not matter.
    std::expected<XmlEvent, XmlError> next();

    std::string_view input() const { return input_; }
    std::size_t position() const { return pos_; }
    // Number of open elements.
    std::size_t depth() const { return depth_; }

private:
    // An element whose end tag has not come yet. `declarations_before` is no_scope when its
    // start tag declared no namespace, else the number of declarations in scope before it.
    struct OpenElement {
        const char* name = nullptr;
        std::size_t name_size = 0;
        ResolvedNamespace ns;
        std::size_t declarations_before = 0;
    };
    struct Declaration {
        std::string_view prefix; // empty for the default namespace
        std::string_view uri;    // empty: the default namespace is undeclared
        std::uint32_t previous;  // index of the declaration it shadows, or no_declaration (kept
                                 // while in_scope_ is)
    };
    static constexpr std::uint32_t no_declaration = 0xffffffffu;
    static constexpr std::size_t no_scope = static_cast<std::size_t>(-1);
    static constexpr std::size_t unindexed_declarations = 16;

    bool fail(std::size_t offset, std::string description);
    bool fail_with(XmlError error);
    bool read_end_of_input(XmlEvent& event);
    bool read_text(XmlEvent& event);
    bool read_reference(XmlEvent& event);
    bool read_markup(XmlEvent& event);
    // A start or empty-element tag whose name, `length` bytes long with its first ':' at `colon`,
    // has been measured.
    bool read_start_tag(XmlEvent& event, std::size_t length, std::size_t colon);
    bool read_end_tag(XmlEvent& event);
    bool read_delimited(XmlEvent& event, XmlEventKind kind, std::size_t open_size,
                        std::string_view close, const char* what);
    bool read_processing_instruction(XmlEvent& event);
    bool read_document_type(XmlEvent& event);
    // The end of an attribute value whose opening quote is at `quote_at`, or npos with the
    // reader failed; checks the value's '<' and references.
    std::size_t attribute_value_end(std::size_t tag_start, std::size_t quote_at);
    std::optional<XmlError> declare(std::string_view attribute_name, std::string_view raw_value,
                                    std::size_t offset);
    // `colon`: where the name's first ':' is, npos when it has none.
    ResolvedNamespace resolve(std::string_view qualified_name, std::size_t colon);
    ResolvedNamespace resolve_uncached(std::string_view qualified_name, std::size_t colon) const;
    void push_open(const char* name, std::size_t name_size, const ResolvedNamespace& ns,
                   std::size_t declarations_before) {
        if (depth_ == open_size_) [[unlikely]]
            grow_open();
        open_[depth_++] = OpenElement{name, name_size, ns, declarations_before};
    }
    void grow_open();
    // Enters declaration number `declaration` in in_scope_.
    void index(std::size_t declaration);
    // Ends the scope of the declarations made after the first `count`.
    void undeclare_to(std::size_t count);

    std::string_view input_;
    std::size_t pos_ = 0;
    // Where reading stops: the input's size, or 0 once an error has stopped the reader, so that
    // one comparison per event covers both.
    std::size_t limit_ = 0;
    std::optional<XmlError> error_;
    std::vector<OpenElement> open_; // the first depth_ are open; it only grows
    std::size_t open_size_ = 0;     // open_.size(), at hand without a division
    std::size_t depth_ = 0;
    std::vector<Declaration> declarations_;
    // Past unindexed_declarations, each prefix's newest declaration in scope, and each
    // declaration's `previous` kept; empty below, where a walk of declarations_ is quicker.
    std::unordered_map<std::string_view, std::uint32_t> in_scope_;
    std::forward_list<std::string> decoded_uris_; // URIs written with references, decoded once
    // What unprefixed names resolve to now, when unprefixed_known_; it changes only with
    // declarations.
    ResolvedNamespace unprefixed_;
    bool unprefixed_known_ = false;
};

// The usual events (character data, a start tag that is only a name in the default namespace,
// the end tag of the open element) are read here, inline in the caller's loop, where the
// compiler keeps the reader's state in registers; everything else, every fault and the last
// bytes of the input go to the readers in the source file. Names are walked byte by byte rather
// than scanned in blocks: the branch predictor learns their lengths, so the next event can start
// before the bytes of this one have been classified.
inline bool XmlReader::next(XmlEvent& event) {
    const std::size_t start = pos_;
    if (start >= limit_) [[unlikely]]
        return read_end_of_input(event);
    const char* const data = input_.data();
    const std::size_t size = input_.size();
    const char first = data[start];
    if (first != '<') {
        if (first == '&')
            return read_reference(event);
        std::size_t from = start + 1;
        const std::size_t end = detail::find_in_blocks(data, from, size, '<', '&', '&');
        if (end == static_cast<std::size_t>(-1))
            return read_text(event);
        detail::set_event(event, XmlEventKind::Text, start, end,
                          std::string_view(data + start, end - start));
        pos_ = end;
        return true;
    }
    if (start + 1 >= size)
        return read_markup(event);
    const char second = data[start + 1];
    if (second == '/') {
        // Compare the name with the open element's rather than walk it first.
        if (depth_ != 0) {
            const OpenElement& top = open_[depth_ - 1];
            const std::size_t after_name = start + 2 + top.name_size;
            if (after_name < size && data[after_name] == '>' &&
                top.declarations_before == no_scope &&
                detail::same_name(data + start + 2, top.name, top.name_size)) {
                const std::string_view name(data + start + 2, top.name_size);
                detail::set_tag(event, XmlEventKind::EndTag, start, after_name + 1, name, name,
                                top.ns);
                --depth_;
                pos_ = after_name + 1;
                return true;
            }
        }
        return read_end_tag(event);
    }
    if (detail::has(second, detail::name_start) && second != ':') {
        const std::size_t after_name = detail::unprefixed_name_end(data, start + 2, size);
        if (after_name < size && data[after_name] != ':') {
            const std::size_t length = after_name - start - 1;
            if (data[after_name] == '>' && unprefixed_known_) {
                const std::string_view name(data + start + 1, length);
                detail::set_tag(event, XmlEventKind::StartTag, start, after_name + 1, name, name,
                                unprefixed_);
                push_open(name.data(), length, unprefixed_, no_scope);
                pos_ = after_name + 1;
                return true;
            }
            return read_start_tag(event, length, std::string_view::npos);
        }
    }
    return read_markup(event);
}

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
