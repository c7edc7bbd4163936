#include "assembly/synthesized_documents.h"

#include <system_error>

#include <fmt/format.h>

#include "domain/name_checks.h"
#include "domain/unicode_text.h"
#include "platform/file_system.h"
#include "platform/folder_handle.h"

namespace wrenfold {

std::map<std::string, std::string> read_existing_documents(const std::filesystem::path& root,
                                                           std::string_view folder_name,
                                                           std::string_view suffix_word) {
    std::map<std::string, std::string> documents;
    const std::string suffix = fmt::format(".{}-meta.xml", suffix_word);
    // Opened and read one name at a time through handles that refuse links, so a link swapped
    // in for the folder or a file cannot redirect the reading.
    auto project = platform::FolderHandle::open(root);
    if (!project) {
        return documents;
    }
    auto folder = project->open_below(folder_name);
    if (!folder) {
        return documents;
    }
    auto entries = folder->list();
    if (!entries) {
        return documents;
    }
    for (const platform::FolderEntry& entry : *entries) {
        const std::string& name = entry.name;
        if (entry.type != platform::EntryType::Regular || !is_valid_utf8(name) ||
            name.size() <= suffix.size() || !name.ends_with(suffix)) {
            continue;
        }
        auto text = folder->read_file(name, kExistingDocumentLimit);
        if (!text || !is_valid_utf8(*text)) {
            continue;
        }
        documents.emplace(name.substr(0, name.size() - suffix.size()), std::move(*text));
    }
    return documents;
}

namespace {

// The folder `relative` ("/"-separated, not empty) below `base`, made where missing; no name on
// the way may be a link.
std::expected<platform::FolderHandle, platform::OsError>
synthesized_parent_folder(const platform::FolderHandle& base, std::string_view relative) {
    auto slash = relative.find('/');
    std::expected<platform::FolderHandle, platform::OsError> folder =
        base.make_folder(relative.substr(0, slash));
    while (folder && slash != std::string_view::npos) {
        relative.remove_prefix(slash + 1);
        slash = relative.find('/');
        folder = folder->make_folder(relative.substr(0, slash));
    }
    return folder;
}

} // namespace

std::vector<std::string>
write_synthesized_documents(const std::filesystem::path& folder,
                            const std::map<std::string, std::string>& documents) {
    std::vector<std::string> failures;
    (void)platform::create_folders(folder);
    const auto base = platform::FolderHandle::open(folder);
    for (const auto& [key, text] : documents) {
        if (!check_safe_relative_path_strict(key)) {
            failures.push_back(fmt::format(
                "Could not prepare the document for '{}'; the name is not a safe file path on "
                "this platform.",
                key));
            continue;
        }
        // Created new, never through a link and never over a file already there: two names that
        // differ only in case meet in one file on a case-insensitive disk, and the second must
        // not take the first one's place.
        const auto slash = key.rfind('/');
        const std::string_view parent = slash == std::string::npos
                                            ? std::string_view()
                                            : std::string_view(key).substr(0, slash);
        const std::string_view name = slash == std::string::npos
                                          ? std::string_view(key)
                                          : std::string_view(key).substr(slash + 1);
        bool written = false;
        if (base && parent.empty()) {
            written = base->write_file(name, text, true).has_value();
        } else if (base) {
            if (auto parent_folder = synthesized_parent_folder(*base, parent)) {
                written = parent_folder->write_file(name, text, true).has_value();
            }
        }
        if (!written) {
            failures.push_back(
                fmt::format("Could not write the synthesized document for '{}'.", key));
        }
    }
    return failures;
}

} // namespace wrenfold
