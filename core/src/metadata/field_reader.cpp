#include "metadata/field_reader.h"

#include "metadata/parallel_reading.h"
#include "metadata/source_files.h"

#include <optional>
#include <variant>

#include <fmt/format.h>

namespace wrenfold {
namespace {

// Matched with exact case. The field name is the file name minus these 15 characters, so a file
// named only ".field-meta.xml" gives an empty field name.
constexpr std::string_view field_suffix = ".field-meta.xml";

// The only elements collected; each one maps onto a CustomFieldDefinition member filled below.
constexpr std::string_view wanted_field_elements[] = {"type",        "formula", "defaultValue",
                                                      "referenceTo", "length",  "precision",
                                                      "scale",       "label",   "required"};

// Moves the text out of the map, leaving a moved-from string behind, so each name must be taken
// only once.
std::optional<std::string> take_property(DocumentProperties& properties, const std::string& name) {
    auto it = properties.find(name);
    if (it == properties.end())
        return std::nullopt;
    return std::move(it->second);
}

// Keeps the plain object folders of the objects folder.
std::vector<std::filesystem::path> keep_object_folders(std::vector<std::filesystem::path> entries) {
    // Only entries that entry_kind reports as folders remain; the tests show that links to folders
    // are dropped here.
    std::erase_if(entries,
                  [](const auto& entry) { return entry_kind(entry) != EntryKind::Folder; });
    return entries;
}

// Keeps the entries named "*.field-meta.xml" (exact case); whether each is a regular file is
// looked at with its reading.
std::vector<std::filesystem::path>
keep_field_documents(std::vector<std::filesystem::path> entries) {
    std::erase_if(entries,
                  [](const auto& entry) { return !entry_name(entry).ends_with(field_suffix); });
    return entries;
}

} // namespace

std::expected<std::vector<std::filesystem::path>, FieldReadError>
list_directory_entries(const std::filesystem::path& folder) {
    return list_folder(folder, "Could not list metadata directory",
                       "Could not read metadata directory entry");
}

// Parses by hand so the error reasons are fixed texts. The value arrives already trimmed by the
// document reader, so " 80 " reaches here as "80".
std::expected<std::optional<std::int32_t>, FieldReadError>
read_integer_property(const DocumentProperties& properties, std::string_view element,
                      const std::filesystem::path& path) {
    const auto it = properties.find(std::string(element));
    if (it == properties.end())
        return std::nullopt;
    const std::string_view text = it->second;
    const auto fail = [&](std::string_view reason) {
        return std::unexpected(
            invalid_document_error(path, fmt::format("invalid {}: {}", element, reason)));
    };
    // An empty element such as <length/> is present with empty text, so it is an error, not an
    // absent value.
    if (text.empty())
        return fail("cannot parse integer from empty string");
    std::size_t index = 0;
    bool negative = false;
    // One leading sign is allowed: "+18" gives 18, and "-" alone fails just below.
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        index = 1;
    }
    if (index == text.size())
        return fail("invalid digit found in string");
    // Digits are taken left to right and the first fault met is the one reported, so an
    // overflow before a stray character reports the overflow.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    // The value never exceeds the limit before a multiply, so value * 10 + 9 stays far inside 64
    // bits.
    std::int64_t value = 0;
    for (; index < text.size(); ++index) {
        const char c = text[index];
        if (c < '0' || c > '9')
            return fail("invalid digit found in string");
        value = value * 10 + (c - '0');
        // Checked after each digit. "2147483648" fails at its last digit, while "-2147483648"
        // passes because the negative limit is one larger.
        if (value > limit) {
            return fail(negative ? "number too small to fit in target type"
                                 : "number too large to fit in target type");
        }
    }
    if (negative)
        value = -value;
    // The range check above guarantees the negated value fits in 32 bits.
    return static_cast<std::int32_t>(value);
}

std::expected<DocumentProperties, FieldReadError>
read_custom_field_document(std::string_view text, const std::filesystem::path& path,
                           std::span<const std::string_view> wanted) {
    return read_document_properties(text, path, "CustomField", metadata_api_namespace, wanted);
}

std::expected<std::vector<CustomFieldDefinition>, FieldReadError>
read_custom_field_folders(const std::filesystem::path& source_folder,
                          std::vector<UnreadableDocument>* unreadable) {
    std::vector<CustomFieldDefinition> definitions;
    const auto objects = source_folder / "objects";
    // A missing objects entry, a plain file or a link there gives an empty list, not an error.
    if (entry_kind(objects) != EntryKind::Folder)
        return definitions;
    auto listed = list_directory_entries(objects);
    if (!listed)
        return std::unexpected(std::move(listed.error()));
    auto object_folders = keep_object_folders(std::move(*listed));
    // Sorted by name bytes, so "A" comes before "b".
    sort_by_name_bytes(object_folders);
    // The field files of every object in order; a folder that cannot be listed ends the list,
    // and counts once the files before it have been read without a failure.
    struct FieldFile {
        // Points into object_folders, which does not change after this, so the pointer stays valid
        // while the files are read.
        const std::filesystem::path* object_folder;
        std::filesystem::path file;
    };
    std::vector<FieldFile> field_files;
    std::optional<FieldReadError> listing_failure;
    for (const auto& object_folder : object_folders) {
        const auto fields = object_folder / "fields";
        // Objects without a fields folder are skipped silently.
        if (entry_kind(fields) != EntryKind::Folder)
            continue;
        auto field_entries = list_directory_entries(fields);
        if (!field_entries) {
            // Held back, not returned: files listed before it are still read, and a failure among
            // them takes precedence over this one.
            listing_failure = std::move(field_entries.error());
            break;
        }
        auto files = keep_field_documents(std::move(*field_entries));
        sort_by_name_bytes(files);
        for (auto& file : files) {
            field_files.push_back(FieldFile{&object_folder, std::move(file)});
        }
    }
    // A field too large to read is left out with its reason, when the caller takes those.
    // Passed over (not a regular file), read, left out, or the failure that ends the read.
    using Read =
        std::variant<std::monostate, CustomFieldDefinition, UnreadableDocument, FieldReadError>;
    const auto read_field = [&](std::size_t i) -> Read {
        const std::filesystem::path& file = field_files[i].file;
        // Checked at read time. FIFOs, folders and links named like field documents give monostate
        // and are dropped, so a FIFO is never opened.
        if (entry_kind(file) != EntryKind::File)
            return std::monostate{};
        const std::string name = entry_name(file);
        CustomFieldDefinition definition;
        definition.object_name = entry_name(*field_files[i].object_folder);
        definition.field_name = name.substr(0, name.size() - field_suffix.size());
        definition.path = file;
        // Passing source_folder makes error texts name the file relative to the project, as the
        // size-limit test expects.
        auto text = read_text_file(file, "Could not read custom field metadata", source_folder);
        // Set aside only when the caller gave a list to receive it; otherwise a too-large file is
        // an ordinary failure.
        if (!text && unreadable != nullptr && is_too_large_file_error(text.error())) {
            return UnreadableDocument{
                fmt::format("{}.{}", definition.object_name, definition.field_name),
                text.error().text()};
        }
        if (!text)
            return std::move(text.error());
        auto properties = read_custom_field_document(*text, file, wanted_field_elements);
        if (!properties)
            return std::move(properties.error());
        definition.type = take_property(*properties, "type");
        definition.formula = take_property(*properties, "formula");
        definition.default_value = take_property(*properties, "defaultValue");
        definition.reference_to = take_property(*properties, "referenceTo");
        // The integers are validated in this order, and the first bad one ends the read with its
        // error.
        for (auto [element, target] : {std::pair{"length", &definition.length},
                                       std::pair{"precision", &definition.precision},
                                       std::pair{"scale", &definition.scale}}) {
            auto value = read_integer_property(*properties, element, file);
            if (!value)
                return std::move(value.error());
            *target = *value;
        }
        definition.label = take_property(*properties, "label");
        // Only the exact texts "true" and "false" are accepted, and an absent element leaves
        // required false.
        if (auto required = take_property(*properties, "required")) {
            if (*required == "true") {
                definition.required = true;
            } else if (*required != "false") {
                return invalid_document_error(file,
                                              fmt::format("invalid required flag: {}", *required));
            }
        }
        // The raw text is moved in last, once nothing else reads it.
        definition.text = std::move(*text);
        return definition;
    };
    // The predicate tells the parallel reader which results are failures, after which later items
    // may be left unread.
    auto read = read_items_in_parallel<Read>(field_files.size(), read_field, [](const Read& one) {
        return std::holds_alternative<FieldReadError>(one);
    });
    definitions.reserve(read.size());
    for (std::optional<Read>& one : read) {
        if (!one) {
            break; // unread after a failure, which came first
        }
        // Slots are walked in list order, so this is the first failing file in name order,
        // whatever order the threads finished in.
        if (auto* failure = std::get_if<FieldReadError>(&*one)) {
            return std::unexpected(std::move(*failure));
        }
        if (auto* left_out = std::get_if<UnreadableDocument>(&*one)) {
            // unreadable is non-null here, since an UnreadableDocument is only produced when it
            // was given.
            unreadable->push_back(std::move(*left_out));
            continue;
        }
        if (auto* definition = std::get_if<CustomFieldDefinition>(&*one)) {
            definitions.push_back(std::move(*definition));
        }
    }
    // Reached only when every file before the unlistable folder was read without failure.
    if (listing_failure) {
        return std::unexpected(std::move(*listing_failure));
    }
    return definitions;
}

FieldTrackingFlags read_field_tracking_flags(std::string_view text,
                                             const std::filesystem::path& path) {
    static constexpr std::string_view wanted[] = {"trackHistory", "trackFeedHistory"};
    // Any read error, including a wrong root or a doctype, yields both flags false.
    auto properties = read_custom_field_document(text, path, wanted);
    if (!properties)
        return {};
    const auto flag = [&](const char* name) {
        auto it = properties->find(name);
        // The comparison is exact, so "TRUE" counts as false.
        return it != properties->end() && it->second == "true";
    };
    return FieldTrackingFlags{flag("trackHistory"), flag("trackFeedHistory")};
}

std::string format_field_read_error(const FieldReadError& error) {
    return error.text();
}

} // namespace wrenfold
