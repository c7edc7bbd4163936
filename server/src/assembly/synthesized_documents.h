// The metadata documents that the Revenue Cloud document port reads from and writes into the two
// project folders of a comparison: documents already there (by name), and synthesized documents
// written under their relative paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold {

// Files larger than this are not taken for an existing document.
inline constexpr std::uint64_t kExistingDocumentLimit = std::uint64_t{64} << 20;

// The regular files of `root`/`folder_name` whose names end with ".{suffix_word}-meta.xml", by the
// name without that suffix. A folder that cannot be listed (or is a link) gives nothing; links,
// entries that cannot be read, files over the limit and texts that are not UTF-8 are passed over.
// Never throws.
std::map<std::string, std::string> read_existing_documents(const std::filesystem::path& root,
                                                           std::string_view folder_name,
                                                           std::string_view suffix_word);

// Writes each document under `folder` at its relative path (parents created as needed), in key
// order, each file created new: a path where something already stands, or that leads through a
// link, is not written. Returns one failure text per document not written; the written ones stay
// written.
std::vector<std::string>
write_synthesized_documents(const std::filesystem::path& folder,
                            const std::map<std::string, std::string>& documents);

} // namespace wrenfold
