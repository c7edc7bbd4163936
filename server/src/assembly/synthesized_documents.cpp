#include "assembly/synthesized_documents.h"

#include <system_error>

#include <fmt/format.h>

#include "domain/name_checks.h"
#include "domain/unicode_text.h"
#include "platform/atomic_file.h"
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

std::vector<std::string>
write_synthesized_documents(const std::filesystem::path& folder,
                            const std::map<std::string, std::string>& documents) {
    std::vector<std::string> failures;
    for (const auto& [key, text] : documents) {
        if (!check_safe_relative_path_strict(key)) {
            failures.push_back(fmt::format(
                "Could not prepare the document for '{}'; the name is not a safe file path on "
                "this platform.",
                key));
            continue;
        }
        const std::filesystem::path target = folder / key;
        std::error_code error;
        std::filesystem::create_directories(target.parent_path(), error);
        // Replaced whole or not at all: a half-written document would be deployed as it is.
        if (error || !platform::write_file_atomically(target.parent_path(),
                                                      target.filename().string(), text)) {
            failures.push_back(
                fmt::format("Could not write the synthesized document for '{}'.", key));
        }
    }
    return failures;
}

} // namespace wrenfold
