#include "metadata/package_manifest.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "abort.h"
#include "domain/name_checks.h"
#include "domain/shared_operations.h"
#include "domain/text_pieces.h"
#include "domain/unicode_text.h"
#include "metadata/document_reader.h"
#include "metadata/layout_reader.h"
#include "metadata/utf8_text.h"
#include "metadata/xml_reader.h"
#include "platform/user_file.h"

namespace wrenfold {
namespace {

using xml::XmlEventKind;

constexpr std::string_view kNoName = "a types section has no name";

// The name a type is listed under in a manifest: the owner's type name for a type that lives
// inside another (a field inside its object), else its own Metadata API type name.
std::string_view written_type_name(MetadataType type) {
    const TypeDescriptor& descriptor = type.descriptor();
    return descriptor.parent_type.value_or(descriptor.api_type_name);
}

// The parser's state between events.
class ManifestParser {
public:
    std::expected<Manifest, ManifestError> run(std::string_view text) {
        xml::XmlReader reader(text);
        while (true) {
            auto event = reader.next();
            if (!event) {
                return std::unexpected(ManifestError::parse(event.error().text()));
            }
            switch (event->kind) {
            case XmlEventKind::StartTag:
                if (auto failed = start_tag(event->local_name())) {
                    return std::unexpected(std::move(*failed));
                }
                break;
            case XmlEventKind::EmptyElementTag: {
                bool finished = false;
                if (auto failed = empty_element(event->local_name(), finished)) {
                    return std::unexpected(std::move(*failed));
                }
                if (finished) {
                    return std::move(manifest_);
                }
                break;
            }
            case XmlEventKind::EndTag:
                if (auto failed = end_tag()) {
                    return std::unexpected(std::move(*failed));
                }
                break;
            case XmlEventKind::Text:
            case XmlEventKind::CData:
                if (field_) {
                    field_->text.append(event->content);
                }
                break;
            case XmlEventKind::Reference:
                if (field_) {
                    if (auto failed = reference(event->content)) {
                        return std::unexpected(std::move(*failed));
                    }
                }
                break;
            case XmlEventKind::DocumentType:
                return std::unexpected(ManifestError::parse("doctype is not allowed"));
            case XmlEventKind::Comment:
            case XmlEventKind::XmlDeclaration:
            case XmlEventKind::ProcessingInstruction:
                break;
            case XmlEventKind::EndOfInput:
                if (depth_ != 0) {
                    return std::unexpected(ManifestError::parse("unexpected end of document"));
                }
                return std::move(manifest_);
            }
        }
    }

private:
    struct Field {
        bool is_name = false;
        std::string text;
    };

    std::optional<ManifestError> start_tag(std::string_view local) {
        if (depth_ == 0 && local != "Package") {
            return ManifestError::parse("root element must be Package");
        }
        if (depth_ == 1 && local == "types") {
            section_ = ManifestSection{};
        } else if (depth_ == 2 && section_ && (local == "name" || local == "members")) {
            field_ = Field{local == "name", {}};
        }
        ++depth_;
        return std::nullopt;
    }

    std::optional<ManifestError> empty_element(std::string_view local, bool& finished) {
        if (depth_ == 0) {
            if (local != "Package") {
                return ManifestError::parse("root element must be Package");
            }
            finished = true;
        } else if (depth_ == 1 && local == "types") {
            return ManifestError::parse(std::string(kNoName));
        } else if (depth_ == 2 && section_ && local == "name") {
            // Even after a first name: an empty name element is a broken section.
            return ManifestError::parse(std::string(kNoName));
        }
        return std::nullopt;
    }

    std::optional<ManifestError> reference(std::string_view name) {
        auto decoded = xml::decode_reference(name, field_->text);
        if (decoded) {
            return std::nullopt;
        }
        if (decoded.error().kind == xml::ReferenceError::Kind::UnknownEntity) {
            return ManifestError::parse(
                fmt::format("unknown entity: {}", xml::printable_name(name)));
        }
        return ManifestError::parse(decoded.error().text());
    }

    std::optional<ManifestError> end_tag() {
        if (depth_ > 0) {
            --depth_;
        }
        if (depth_ == 2 && field_) {
            const std::string_view text = trim_white_space(field_->text);
            if (!text.empty()) {
                if (!field_->is_name) {
                    section_->members.emplace_back(text);
                } else if (section_->name.empty()) {
                    section_->name = std::string(text);
                }
            }
            field_.reset();
        } else if (depth_ == 1 && section_) {
            if (section_->name.empty()) {
                return ManifestError::parse(std::string(kNoName));
            }
            manifest_.sections.push_back(std::move(*section_));
            section_.reset();
        }
        return std::nullopt;
    }

    Manifest manifest_;
    std::size_t depth_ = 0;
    std::optional<ManifestSection> section_;
    std::optional<Field> field_;
};

// Names per type as the conversion collects them.
class SelectionBuilder {
public:
    explicit SelectionBuilder(ManifestSelection& out) : out_(out) {}

    void add(MetadataType type, std::string_view name) { out_.selection[type].emplace(name); }
    void wildcard(MetadataType type) { out_.wildcard_types.insert(type); }
    void warn(std::string text) { out_.warnings.push_back(std::move(text)); }

private:
    ManifestSelection& out_;
};

void convert_object_section(const ManifestSection& section, SelectionBuilder& out) {
    for (const std::string& member : section.members) {
        if (member == "*") {
            for (const MetadataType type :
                 {MetadataType::CustomObject, MetadataType::CustomMetadataType,
                  MetadataType::PlatformEvent, MetadataType::CustomField}) {
                out.wildcard(type);
            }
            continue;
        }
        const std::optional<MetadataType> kind = object_type_of_api_name(member);
        if (kind == MetadataType::CustomMetadataType || kind == MetadataType::PlatformEvent) {
            out.add(*kind, member);
        }
        // Objects are selected through their fields' entry, which the CustomObject entry mirrors.
        out.add(MetadataType::CustomField, member);
    }
}

void convert_field_section(const ManifestSection& section, SelectionBuilder& out) {
    for (const std::string& member : section.members) {
        if (member == "*") {
            out.wildcard(MetadataType::CustomField);
            continue;
        }
        const std::size_t dot = member.find('.');
        if (dot == std::string::npos) {
            out.add(MetadataType::CustomField, member);
            continue;
        }
        if (matches_namespaced_custom_name(std::string_view(member).substr(dot + 1))) {
            out.warn(fmt::format("Member '{}' is namespaced and was skipped.", member));
            continue;
        }
        const std::string_view object = std::string_view(member).substr(0, dot);
        if (object.empty()) {
            // An empty object name would only surface later as an invalid object in a retrieve.
            out.warn(fmt::format("Field member '{}' names no object and was skipped.", member));
            continue;
        }
        out.warn(fmt::format("Field member '{}' was widened to object '{}'.", member, object));
        out.add(MetadataType::CustomField, object);
    }
}

std::optional<MetadataType> section_type(std::string_view name) {
    if (name == "ProductBundle") {
        return MetadataType::ProductBundle;
    }
    if (name == "ConstraintModel") {
        return MetadataType::ConstraintModel;
    }
    return metadata_type_from_api_type_name(name);
}

// What the writer does with each byte of a text: copies it, writes a reference in its place,
// refuses it (a control character XML 1.0 does not allow), or decodes the character above ASCII
// it begins.
enum class TextByte : std::uint8_t { Copied, Replaced, Refused, Wide };

// The reference written for a byte the writer replaces. Tab, line feed and carriage return are
// written as references so that they survive a reader's line-end and white-space rules.
constexpr std::string_view reference_of(char byte) {
    switch (byte) {
    case '\t':
        return "&#9;";
    case '\n':
        return "&#10;";
    case '\r':
        return "&#13;";
    default:
        return xml_entity_of(byte);
    }
}

// How each byte value is written, and the most bytes a byte of a text becomes, so that room for a
// whole text is made once.
struct TextBytes {
    std::array<TextByte, 256> kinds{};
    std::size_t most_written = 1;
};

constexpr TextBytes make_text_bytes() {
    TextBytes bytes;
    for (std::size_t value = 0; value < bytes.kinds.size(); ++value) {
        const std::string_view reference = reference_of(static_cast<char>(value));
        bytes.most_written = std::max(bytes.most_written, reference.size());
        bytes.kinds[value] = value >= 0x80        ? TextByte::Wide
                             : !reference.empty() ? TextByte::Replaced
                             : value < 0x20       ? TextByte::Refused
                                                  : TextByte::Copied;
    }
    return bytes;
}

constexpr TextBytes kTextBytes = make_text_bytes();

// Writes the text at `out` as element content, escaped as every XML text of the system is, with
// tab, line feed and carriage return as character references; `out` has room for
// `most_written` bytes a byte of the text. Answers where the written text ends, or null for a
// character XML 1.0 cannot carry or bytes that are not UTF-8.
char* write_manifest_text(std::string_view value, char* out) {
    static_assert(static_cast<int>(TextByte::Copied) == 0, "the block test ors the kinds");
    const auto text_byte = [](char byte) {
        return kTextBytes.kinds[static_cast<unsigned char>(byte)];
    };
    const char* at = value.data();
    const char* const end = at + value.size();
    while (true) {
        // Names are mostly bytes that need nothing: eight at a time while there are eight.
        constexpr std::size_t kBlock = 8;
        while (static_cast<std::size_t>(end - at) >= kBlock) {
            unsigned kinds = 0;
            for (std::size_t k = 0; k < kBlock; ++k) {
                kinds |= static_cast<unsigned>(text_byte(at[k]));
            }
            if (kinds != 0) {
                break;
            }
            std::memcpy(out, at, kBlock);
            out += kBlock;
            at += kBlock;
        }
        // Then a byte at a time up to the next block, deciding each: only bytes above ASCII are
        // decoded (to refuse what is not UTF-8 or not an XML character).
        const char* const stop = at + std::min(static_cast<std::size_t>(end - at), kBlock);
        while (at < stop) {
            const TextByte kind = text_byte(*at);
            if (kind == TextByte::Copied) {
                *out++ = *at++;
            } else if (kind == TextByte::Replaced) {
                const std::string_view reference = reference_of(*at++);
                out = std::copy(reference.begin(), reference.end(), out);
            } else if (kind == TextByte::Wide) {
                const DecodedChar c =
                    decode_utf8_at(value, static_cast<std::size_t>(at - value.data()));
                if (!c.valid || c.code_point == 0xFFFE || c.code_point == 0xFFFF) {
                    return nullptr;
                }
                out = std::copy(at, at + c.length, out);
                at += c.length;
            } else {
                return nullptr;
            }
        }
        if (at == end) {
            return out;
        }
    }
}

// Appends `before`, the text as `write_manifest_text` writes it, and `after`, growing `out` once;
// false (with `out` as it was) for a text XML cannot carry. The tags are literals, so that their
// copies cost a few moves.
template <std::size_t BeforeSize, std::size_t AfterSize>
bool append_manifest_text(std::string& out, const char (&before)[BeforeSize],
                          std::string_view value, const char (&after)[AfterSize]) {
    constexpr std::size_t kBefore = BeforeSize - 1;
    constexpr std::size_t kAfter = AfterSize - 1;
    const std::size_t start = out.size();
    const std::size_t most = start + kBefore + value.size() * kTextBytes.most_written + kAfter;
    if (most > out.capacity()) {
        // Grown by doubling, as appending grows a string, whatever the library does here.
        out.reserve(std::max(most, 2 * out.capacity()));
    }
    bool held = true;
    out.resize_and_overwrite(most, [&](char* data, std::size_t) {
        std::memcpy(data + start, before, kBefore);
        char* end = write_manifest_text(value, data + start + kBefore);
        if (end == nullptr) {
            held = false;
            return start;
        }
        std::memcpy(end, after, kAfter);
        return static_cast<std::size_t>(end + kAfter - data);
    });
    return held;
}

} // namespace

bool is_namespaced_member(MetadataType type, std::string_view member) {
    if (type == MetadataType::Layout) {
        return is_namespaced_layout_name(member);
    }
    if (type.tag() == MetadataType::Tag::Generic) {
        // Only the member part of "{object}.{member}" tells whether a package brought it.
        if (type.descriptor().source_layout.kind == SourceLayout::Kind::ObjectSubfolderFile) {
            return member_has_namespace_prefix(member);
        }
        return has_namespace_prefix(member);
    }
    return contains_double_underscore(member);
}

std::string ManifestError::text() const {
    switch (kind_) {
    case Kind::Read:
        return fmt::format("Could not read the manifest file: {}", reason_);
    case Kind::TooLarge:
        return "The manifest file is too large (limit 5 MB).";
    case Kind::Parse:
        return fmt::format("Could not parse package.xml: {}", reason_);
    }
    abort_invariant("unknown manifest error kind");
}

std::string ManifestWriteError::text() const {
    std::string shown;
    for (std::size_t i = 0; i < name.size();) {
        const DecodedChar c = decode_utf8_at(name, i);
        if (!c.valid) {
            shown += "\uFFFD";
        } else if (is_control_character(c.code_point)) {
            shown += ' ';
        } else {
            shown.append(name, i, c.length);
        }
        i += c.length;
    }
    return fmt::format(
        "The manifest cannot hold the name '{}': it contains a character XML does not allow.",
        shown);
}

namespace {

// The parts of a package.xml text, appended to `text` in the order they stand in the file; a
// part holding a text that cannot be written answers that text's error.
struct ManifestParts {
    std::string& text;

    void open(std::size_t size_hint) {
        text.reserve(text.size() + size_hint);
        text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Package xmlns=\"";
        text += metadata_api_namespace;
        text += "\">\n";
    }
    void open_block() { text += "    <types>\n"; }
    std::optional<ManifestWriteError> member(std::string_view name) {
        return tagged("        <members>", name, "</members>\n");
    }
    std::optional<ManifestWriteError> close_block(std::string_view name) {
        return tagged("        <name>", name, "</name>\n    </types>\n");
    }
    std::optional<ManifestWriteError> close(std::string_view api_version) {
        return tagged("    <version>", api_version, "</version>\n</Package>\n");
    }

private:
    template <std::size_t BeforeSize, std::size_t AfterSize>
    std::optional<ManifestWriteError> tagged(const char (&before)[BeforeSize],
                                             std::string_view value,
                                             const char (&after)[AfterSize]) {
        if (!append_manifest_text(text, before, value, after)) {
            return ManifestWriteError{std::string(value)};
        }
        return std::nullopt;
    }
};

} // namespace

std::expected<std::string, ManifestWriteError>
render_manifest_blocks(std::string_view api_version, std::span<const ManifestBlock> blocks) {
    std::size_t size = 200;
    for (const ManifestBlock& block : blocks) {
        size += 48 + block.name.size();
        for (const std::string_view member : block.members) {
            size += 30 + member.size();
        }
    }
    std::string text;
    ManifestParts parts{text};
    parts.open(size);
    for (const ManifestBlock& block : blocks) {
        parts.open_block();
        for (const std::string_view member : block.members) {
            if (auto refused = parts.member(member)) {
                return std::unexpected(std::move(*refused));
            }
        }
        if (auto refused = parts.close_block(block.name)) {
            return std::unexpected(std::move(*refused));
        }
    }
    if (auto refused = parts.close(api_version)) {
        return std::unexpected(std::move(*refused));
    }
    return text;
}

namespace {

// The name sets of the types that share a written name, by that name.
template <typename Selection>
using NameGroups = std::map<std::string_view, std::vector<const typename Selection::mapped_type*>>;

template <typename Selection> NameGroups<Selection> name_groups(const Selection& selection) {
    NameGroups<Selection> groups;
    for (const auto& [type, names] : selection) {
        groups[written_type_name(type)].push_back(&names);
    }
    return groups;
}

// The members of one written name in byte order, each once, merged from its types' sets (each
// already ordered and without repeats); stops (answering false) when `visit` answers false.
template <typename Names, typename Visit>
bool for_each_member(const std::vector<const Names*>& sets, Visit&& visit) {
    if (sets.size() == 1) {
        // Most written names have one type: nothing to merge.
        for (const auto& name : *sets.front()) {
            if (!visit(std::string_view(name))) {
                return false;
            }
        }
        return true;
    }
    std::vector<typename Names::const_iterator> at;
    for (const Names* names : sets) {
        at.push_back(names->begin());
    }
    while (true) {
        std::optional<std::string_view> least;
        for (std::size_t i = 0; i < sets.size(); ++i) {
            if (at[i] != sets[i]->end() && (!least || std::string_view(*at[i]) < *least)) {
                least = *at[i];
            }
        }
        if (!least) {
            return true;
        }
        const std::string_view name = *least;
        for (std::size_t i = 0; i < sets.size(); ++i) {
            if (at[i] != sets[i]->end() && std::string_view(*at[i]) == name) {
                ++at[i];
            }
        }
        if (!visit(name)) {
            return false;
        }
    }
}

// The whole text through `parts`; `written` is called after each member and answers whether to
// go on. Answers false when it did not.
template <typename Selection, typename Written>
std::expected<bool, ManifestWriteError> write_groups(std::string_view api_version,
                                                     const NameGroups<Selection>& groups,
                                                     ManifestParts& parts, Written&& written) {
    std::optional<ManifestWriteError> refused;
    for (const auto& [name, sets] : groups) {
        parts.open_block();
        const bool went_on = for_each_member(sets, [&](std::string_view member) {
            refused = parts.member(member);
            return !refused && written();
        });
        if (refused) {
            return std::unexpected(std::move(*refused));
        }
        if (!went_on) {
            return false;
        }
        if ((refused = parts.close_block(name))) {
            return std::unexpected(std::move(*refused));
        }
    }
    if ((refused = parts.close(api_version))) {
        return std::unexpected(std::move(*refused));
    }
    return true;
}

std::optional<ManifestWriteError> check_texts(std::string_view api_version,
                                              const NameGroups<NameSelection>& groups) {
    std::string scratch;
    std::optional<ManifestWriteError> refused;
    const auto check = [&](std::string_view value) {
        scratch.clear();
        if (!append_manifest_text(scratch, "", value, "")) {
            refused = ManifestWriteError{std::string(value)};
        }
        return !refused;
    };
    for (const auto& [name, sets] : groups) {
        if (!for_each_member(sets, check) || !check(name)) {
            return refused;
        }
    }
    check(api_version);
    return refused;
}

} // namespace

std::optional<ManifestWriteError> check_package_manifest_texts(std::string_view api_version,
                                                               const NameSelection& selection) {
    return check_texts(api_version, name_groups(selection));
}

std::expected<bool, ManifestWriteError>
write_package_manifest_in_pieces(std::string_view api_version, const NameSelection& selection,
                                 const std::function<bool(std::string_view)>& write) {
    const auto groups = name_groups(selection);
    // Every text is checked before anything is written, so a refusal writes nothing.
    if (auto refused = check_texts(api_version, groups)) {
        return std::unexpected(std::move(*refused));
    }
    // Then the text goes out in pieces of about a megabyte.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    TextPieces pieces(write, kPiece);
    ManifestParts parts{pieces.text()};
    parts.open(kPiece + 4096);
    const auto written = write_groups<NameSelection>(api_version, groups, parts,
                                                     [&] { return pieces.hand_on_when_full(); });
    if (!written || !*written) {
        return written;
    }
    return pieces.hand_on();
}

std::expected<std::string, ManifestWriteError>
write_package_manifest(std::string_view api_version, const ComponentSelection& selection) {
    const auto groups = name_groups(selection);
    // The size is guessed from the counts alone: the names are visited once, by the writing.
    // A set's nodes lie scattered in memory, and a second walk over 100,000 of them to add up
    // their sizes would cost about as much as the writing itself.
    constexpr std::size_t kBytesPerMember = 56; // the member's tags and line, a name of ~27 bytes
    std::size_t size = 200;
    for (const auto& [type, names] : selection) {
        size += 48 + names.size() * kBytesPerMember;
    }
    std::string text;
    ManifestParts parts{text};
    parts.open(size);
    const auto written =
        write_groups<ComponentSelection>(api_version, groups, parts, [] { return true; });
    if (!written) {
        return std::unexpected(written.error());
    }
    return text;
}

std::expected<Manifest, ManifestError> read_manifest_file(const std::filesystem::path& path) {
    auto bytes = platform::read_user_file(path, kManifestSizeLimit);
    if (!bytes) {
        if (std::holds_alternative<platform::FileTooLarge>(bytes.error())) {
            return std::unexpected(ManifestError::too_large());
        }
        return std::unexpected(
            ManifestError::read(std::get<platform::OsError>(bytes.error()).text()));
    }
    if (const std::optional<Utf8Fault> fault = check_utf8(*bytes)) {
        return std::unexpected(ManifestError::read(fault->description()));
    }
    return parse_manifest(*bytes);
}

std::expected<Manifest, ManifestError> parse_manifest(std::string_view text) {
    return ManifestParser().run(text);
}

ManifestSelection manifest_to_selection(const Manifest& manifest) {
    ManifestSelection result;
    SelectionBuilder out(result);
    for (const ManifestSection& section : manifest.sections) {
        if (section.name == "CustomObject") {
            convert_object_section(section, out);
            continue;
        }
        if (section.name == "CustomField") {
            convert_field_section(section, out);
            continue;
        }
        const std::optional<MetadataType> type = section_type(section.name);
        if (!type) {
            out.warn(
                fmt::format("Manifest type '{}' is not supported and was skipped.", section.name));
            continue;
        }
        for (const std::string& member : section.members) {
            if (member == "*") {
                out.wildcard(*type);
            } else if (is_namespaced_member(*type, member)) {
                out.warn(fmt::format("Member '{}' is namespaced and was skipped.", member));
            } else {
                out.add(*type, member);
            }
        }
    }
    return result;
}

} // namespace wrenfold
