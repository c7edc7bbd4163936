/*
 * Builds the one-line notes that a comparison row shows, in two forms: a plain difference note and
 * a requirement note that also names the component that required this one. A row's block reason or
 * its change kind may pick a fixed text; otherwise the note joins the row's parts with "; ". These
 * parts are any missing-in-target marker, each attribute difference, body and definition flags,
 * file counts and unwritten files. fixed_requirement_note returns the fixed text only when the row
 * has no requirer, because a requirer changes the wording.
 */
#include "model/comparison_notes.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "domain/short_text.h"

namespace wrenfold {

namespace {

// The notes are composed by appending into one buffer: the review screen writes one for every
// changed row on every publication, and a text per part would cost more than the note itself.

std::optional<std::string_view> view_of(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    return std::string_view(*value);
}

// Twenty characters hold the largest 64-bit unsigned value, so to_chars cannot run out of room
// here.
void append_number(std::string& out, std::uint64_t value) {
    char digits[20];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void append_difference_text(std::string& out, const AttributeDifference& difference) {
    out += difference.display_name;
    // When either side is not short printable text, only the property name is written, with no
    // values.
    if (!is_short_printable_text(view_of(difference.source_value)) ||
        !is_short_printable_text(view_of(difference.target_value))) {
        return;
    }
    out += ": ";
    // An absent value is written as "null", so a property with source "A" and no target gives
    // "Label: A -> null".
    out += difference.source_value ? std::string_view(*difference.source_value) : "null";
    out += " -> ";
    out += difference.target_value ? std::string_view(*difference.target_value) : "null";
}

// Parts joined by `separator`: the separator goes before every part but the first.
class PartJoiner {
public:
    PartJoiner(std::string& out, std::string_view separator) : out_(out), separator_(separator) {}
    // Returns the buffer after adding the separator when an earlier part exists, so callers append
    // straight into it.
    std::string& next() {
        if (!first_) {
            out_ += separator_;
        }
        first_ = false;
        return out_;
    }

private:
    std::string& out_;
    std::string_view separator_;
    bool first_ = true;
};

// All-zero counts add nothing, not even a separator. Otherwise this takes one outer part and joins
// the nonzero counts with ", ", so added 2 and changed 1 give "2 file(s) added, 1 changed".
void append_file_change_text(PartJoiner& parts, const FileChangeCounts& counts) {
    if (counts.added == 0 && counts.removed == 0 && counts.changed == 0) {
        return;
    }
    std::string& out = parts.next();
    PartJoiner counted(out, ", ");
    const std::pair<std::uint64_t, std::string_view> kinds[] = {{counts.added, " file(s) added"},
                                                                {counts.removed, " removed"},
                                                                {counts.changed, " changed"}};
    for (const auto& [count, words] : kinds) {
        if (count != 0) {
            append_number(counted.next(), count);
            out += words;
        }
    }
}

// A block reason wins over any change kind. Only an Add row without unwritten files and a NoChange
// row get fixed texts; Update always falls through to the composed note.
std::optional<std::string_view> fixed_difference_note(const ComparisonRow& row) {
    if (row.block_reason) {
        return *row.block_reason;
    }
    switch (row.change) {
    case RowChange::Add:
        if (row.unwritten_files) {
            return std::nullopt; // with the files a deployment writes it without
        }
        return "Missing in target";
    case RowChange::NoChange:
        return "No metadata changes";
    case RowChange::Update:
        break;
    }
    return std::nullopt;
}

void append_difference_note(std::string& out, const ComparisonRow& row) {
    if (const auto fixed = fixed_difference_note(row)) {
        out += *fixed;
        return;
    }
    PartJoiner parts(out, "; ");
    // Reached for Add only when unwritten files exist, so the marker comes first and the files
    // text comes last.
    if (row.change == RowChange::Add) {
        parts.next() += "Missing in target";
    }
    for (const auto& difference : row.attribute_differences) {
        append_difference_text(parts.next(), difference);
    }
    if (row.body_changed) {
        parts.next() += "Body";
    }
    if (row.definition_changed) {
        parts.next() += "Definition changed";
    }
    if (row.file_changes) {
        append_file_change_text(parts, *row.file_changes);
    }
    if (row.unwritten_files) {
        parts.next() += *row.unwritten_files;
    }
}

} // namespace

std::optional<std::string_view> fixed_requirement_note(const ComparisonRow& row) {
    if (row.required_by) {
        return std::nullopt;
    }
    return fixed_difference_note(row);
}

std::string difference_note(const ComparisonRow& row) {
    std::string note;
    append_difference_note(note, row);
    return note;
}

void append_requirement_note(std::string& out, const ComparisonRow& row) {
    if (!row.required_by) {
        append_difference_note(out, row);
        return;
    }
    // Blocked or non-Add rows keep their own note and gain a suffix, as in "Body (required by X)".
    if (row.block_reason || row.change != RowChange::Add) {
        append_difference_note(out, row);
        out += " (required by ";
        out += *row.required_by;
        out += ')';
        return;
    }
    // An unblocked Add row is described by its requirer instead of "Missing in target".
    out += "Required by ";
    out += *row.required_by;
    if (row.unwritten_files) {
        out += "; ";
        out += *row.unwritten_files;
    }
}

std::string format_requirement_note(const ComparisonRow& row) {
    std::string note;
    append_requirement_note(note, row);
    return note;
}

// The type's API name comes first, giving a text such as "<type name> <component name> was not
// compared: <reason>".
std::string not_compared_text(const ComponentKey& key, std::string_view reason) {
    return fmt::format("{} {} was not compared: {}", key.metadata_type.descriptor().api_type_name,
                       key.name, reason);
}

} // namespace wrenfold
