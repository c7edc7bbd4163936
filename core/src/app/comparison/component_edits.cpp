#include "app/comparison/component_edits.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "domain/component_paths.h"
#include "metadata/document_form.h"
#include "metadata/utf8_text.h"
#include "platform/folder_handle.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

using EditErrorKind = ComponentEditError::Kind;

ComponentEditError edit_error(EditErrorKind kind, std::string detail = {}) {
    return ComponentEditError{kind, std::move(detail)};
}

ComponentEditError edit_failure(std::string_view context, const platform::OsError& error) {
    return edit_error(EditErrorKind::Failure,
                      fmt::format("{}: {}", context, platform::error_kind_wording(error)));
}

bool is_code_file(MetadataType type) {
    return type.descriptor().source_layout.kind == SourceLayout::Kind::CodeFile;
}

std::uint64_t edit_limit(MetadataType type) {
    return is_code_file(type) ? kEditedCodeLimit : kEditedDocumentLimit;
}

// Unicode scalar values of valid UTF-8: every byte that does not continue a sequence.
std::uint64_t scalar_count(std::string_view text) {
    return static_cast<std::uint64_t>(std::ranges::count_if(
        text, [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
}

// The row's own text that an edit replaces: its source document, or the code body of a code
// file; none when the row has no code body.
const std::string* replaced_text(const ComparisonRow& row) {
    if (is_code_file(row.metadata_type())) {
        return row.component->code_file ? &row.component->code_file->text : nullptr;
    }
    return &row.component.text();
}

std::pair<std::string_view, std::string_view> split_parent(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos) {
        return {std::string_view(), relative};
    }
    return {relative.substr(0, slash), relative.substr(slash + 1)};
}

// The folder that holds the edit file `relative`, made below the edits folder as needed. The
// edits folder itself is never made here: when it is gone, so is the workspace.
std::expected<platform::FolderHandle, platform::OsError>
make_parent_folders(const std::filesystem::path& edits, std::string_view parent) {
    auto folder = platform::FolderHandle::open(edits);
    while (folder && !parent.empty()) {
        const std::size_t slash = parent.find('/');
        folder = folder->make_folder(parent.substr(0, slash));
        parent = slash == std::string_view::npos ? std::string_view() : parent.substr(slash + 1);
    }
    return folder;
}

std::expected<void, platform::OsError> remove_edit_file(const std::filesystem::path& edits,
                                                        std::string_view relative) {
    const auto [parent, name] = split_parent(relative);
    auto folder = platform::FolderHandle::open(edits);
    if (folder && !parent.empty()) {
        folder = folder->open_below(parent);
    }
    if (!folder) {
        return std::unexpected(std::move(folder.error()));
    }
    return folder->remove_file(name);
}

} // namespace

std::expected<bool, ComponentEditError>
write_component_body(ComparisonSession& session, const ComponentKey& key,
                     const std::optional<std::string>& body) {
    // The closed lock stays held through the file work: a removal of the workspace waits for
    // the edit to finish, and an edit that waited for a removal sees the session closed.
    std::lock_guard closed(session.closed_mutex_);
    if (session.closed_) {
        return std::unexpected(edit_error(EditErrorKind::SessionClosed));
    }
    const ComparisonRow* row = session.find_row(key);
    if (row == nullptr) {
        return std::unexpected(edit_error(EditErrorKind::NotInComparison));
    }
    auto relative = editable_document_path(*row);
    if (!relative) {
        switch (relative.error()) {
        case DocumentEditRefusal::NotWholeDocument:
            return std::unexpected(edit_error(EditErrorKind::NotWholeDocument));
        case DocumentEditRefusal::NotDeployable:
            return std::unexpected(edit_error(EditErrorKind::NotDeployable));
        case DocumentEditRefusal::UnsafePath:
            return std::unexpected(edit_error(EditErrorKind::UnsafePath));
        }
    }
    std::optional<std::string_view> text;
    if (body) {
        const std::uint64_t limit = edit_limit(row->metadata_type());
        if (scalar_count(*body) > limit) {
            return std::unexpected(edit_error(EditErrorKind::TooLong, std::to_string(limit)));
        }
        // A document replaces the compared one whole and deploys as it is: it must be one
        // well-formed document of the component's kind, never a DTD or a fragment.
        const std::string_view root = row->metadata_type().descriptor().source_layout.root_element;
        if (!is_code_file(row->metadata_type()) && !root.empty()) {
            if (auto fault = document_form_fault(*body, root)) {
                return std::unexpected(edit_error(EditErrorKind::NotWellFormed, std::move(*fault)));
            }
        }
        const std::string* own = replaced_text(*row);
        if (own == nullptr || *own != *body) {
            text = *body;
        }
    }
    const std::filesystem::path& edits = session.edits_folder();

    std::lock_guard lock(session.edits_mutex_);
    if (text) {
        if (edits.empty()) {
            return std::unexpected(edit_error(
                EditErrorKind::Failure, "Could not create the edits directory: entity not found"));
        }
        const auto [parent, name] = split_parent(*relative);
        auto folder = make_parent_folders(edits, parent);
        if (!folder) {
            return std::unexpected(
                edit_failure("Could not create the edits directory", folder.error()));
        }
        if (auto written = folder->replace_file(name, *text); !written) {
            return std::unexpected(
                edit_failure("Could not write the edited document", written.error()));
        }
        session.edits_.insert_or_assign(key, std::move(*relative));
        return true;
    }
    const auto entry = session.edits_.find(key);
    if (entry != session.edits_.end()) {
        // The entry goes only once its file is gone (or was gone already), so a failed removal
        // leaves the edit in place, as the error says.
        if (auto removed = remove_edit_file(edits, entry->second);
            !removed && !platform::is_not_found(removed.error())) {
            return std::unexpected(
                edit_failure("Could not remove the edited document", removed.error()));
        }
        session.edits_.erase(entry);
    }
    return false;
}

std::optional<std::filesystem::path> read_session_entry_locked(ComparisonSession& session,
                                                               const ComponentKey& key) {
    std::lock_guard lock(session.edits_mutex_);
    const auto entry = session.edits_.find(key);
    if (entry == session.edits_.end() || session.edits_folder().empty()) {
        return std::nullopt;
    }
    return session.edits_folder() / platform::path_from_text(entry->second);
}

std::expected<void, ComponentEditError> read_edited_document(ComparisonSession& session,
                                                             std::vector<ComparisonRow>& rows) {
    std::lock_guard lock(session.edits_mutex_);
    if (session.edits_.empty()) {
        return {};
    }
    for (ComparisonRow& row : rows) {
        const auto entry = session.edits_.find(row.key());
        if (entry == session.edits_.end()) {
            continue;
        }
        const MetadataType type = row.metadata_type();
        // Four bytes per scalar value at most.
        auto bytes =
            platform::read_file_below(session.edits_folder(), entry->second, edit_limit(type) * 4);
        if (!bytes) {
            return std::unexpected(
                edit_error(EditErrorKind::Failure,
                           fmt::format("Could not read the edited document of {}: {}", row.name(),
                                       platform::error_kind_wording(bytes.error()))));
        }
        if (check_utf8(*bytes)) {
            return std::unexpected(edit_error(
                EditErrorKind::Failure,
                fmt::format("Could not read the edited document of {}: invalid data", row.name())));
        }
        const auto layout = type.descriptor().source_layout.kind;
        const bool has_form = layout != SourceLayout::Kind::BundleFolder &&
                              layout != SourceLayout::Kind::ContainerChild;
        const std::string* own = replaced_text(row);
        if (!has_form || own == nullptr || own->empty()) {
            return std::unexpected(edit_error(EditErrorKind::NothingToReplace, row.name()));
        }
        if (is_code_file(type)) {
            row.component.modify(
                [&](ComponentDocument& document) { document.code_file->text = std::move(*bytes); });
        } else {
            row.component.modify(
                [&](ComponentDocument& document) { document.text = std::move(*bytes); });
        }
        row.edited = true;
    }
    return {};
}

} // namespace wrenfold
