// The type readers read the files of their components a few at a time on threads of their own
// (concurrency/parallel_steps.h): a type holds thousands of small files, and opening and reading
// them costs the system far more than the parsing. The results come back in component order and a
// failure leaves the later components unread, so a read tells what reading one by one would.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "concurrency/parallel_steps.h"
#include "metadata/document_reader.h"
#include "metadata/source_files.h"
#include "model/document_record.h"

namespace wrenfold {

// Fewer components than this per extra thread are read on the calling thread alone.
inline constexpr std::size_t kComponentsPerReadingThread = 16;

// `read(i)` for every item i in [0, count); a result `failed` calls a failure leaves the later
// items unread (their places empty). Walked in order up to the first failure or empty place,
// the results are those of reading the items one by one.
template <class Result, class Read, class Failed>
std::vector<std::optional<Result>> read_items_in_parallel(std::size_t count, Read read,
                                                          Failed failed) {
    std::vector<std::optional<Result>> results(count);
    run_parallel_steps(count, kComponentsPerReadingThread, [&](std::size_t i) {
        results[i].emplace(read(i));
        return !failed(*results[i]);
    });
    return results;
}

// What one item gives: its document, none when the item is passed over, or the failure that ends
// the read.
using MadeDocument = std::expected<std::optional<ComponentDocument>, FieldReadError>;

// One document per item: `make(i)` gives the item's `MadeDocument`. The documents in item order,
// or the failure first in it.
template <class Make>
std::expected<std::vector<ComponentDocument>, FieldReadError>
make_documents_in_parallel(std::size_t count, Make make) {
    using Made = MadeDocument;
    auto made =
        read_items_in_parallel<Made>(count, make, [](const Made& result) { return !result; });
    std::vector<ComponentDocument> documents;
    documents.reserve(count);
    for (std::optional<Made>& result : made) {
        if (!result) {
            break; // unread after a failure, which came first
        }
        if (!*result) {
            return std::unexpected(std::move(result->error()));
        }
        if (**result) {
            documents.push_back(std::move(***result));
        }
    }
    return documents;
}

// One document per entry of `entries` that is a folder (a link is none): `make(folder)` gives
// its `MadeDocument`. The documents in entry order, or the failure first in it.
template <class Make>
std::expected<std::vector<ComponentDocument>, FieldReadError>
make_folder_documents_in_parallel(const std::vector<std::filesystem::path>& entries, Make make) {
    return make_documents_in_parallel(entries.size(), [&](std::size_t i) -> MadeDocument {
        if (entry_kind(entries[i]) != EntryKind::Folder) {
            return std::nullopt;
        }
        return make(entries[i]);
    });
}

} // namespace wrenfold
