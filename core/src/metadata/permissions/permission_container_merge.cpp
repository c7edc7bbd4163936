/*
 * Merges source permission documents into the target's, gathers licences and reads one document
 * file. merge_permission_documents walks the source map in key order, parsing each source strictly
 * and its target with the parser's default rule. It builds a fresh PermissionSet document when the
 * target lacks one, passes each pair to merge_permission_document and keeps only changed texts.
 * collect_permission_licenses takes record licences first, then resolves the rest from either the
 * documents or the lookup, never both. read_permission_document_file reads the bytes, checks UTF-8
 * and parses, in that order.
 */
#include "metadata/permissions/permission_container_merge.h"

#include <fmt/format.h>

#include "domain/name_checks.h"
#include "domain/unicode_text.h"
#include "metadata/utf8_text.h"
#include "platform/file_contents.h"

namespace wrenfold {

std::expected<PermissionDocumentTexts, std::string>
merge_permission_documents(const PermissionDocumentTexts& source,
                           const PermissionDocumentTexts& target,
                           const PermissionSelection& selection, FlsMode mode) {
    // Holds only containers whose text changed; a partial map is never returned because any
    // failure returns at once.
    PermissionDocumentTexts merged;
    for (const auto& [key, source_text] : source) {
        // The check comes before any parsing, so a namespaced entry's text is never read. It
        // cannot fail the merge, even in mode None.
        if (contains_double_underscore(key.full_name())) {
            continue; // a namespaced container belongs to its package
        }
        // A source that ends before its root closes would read as granting nothing, and in ALL
        // that would strip the target's access.
        auto source_document =
            parse_permission_document(key, source_text, PermissionRootRule::Required);
        if (!source_document) {
            return std::unexpected(std::move(source_document.error()));
        }
        std::optional<PermissionDocument> target_document;
        if (const auto found = target.find(key); found != target.end()) {
            // The target is read with the default root rule; only the source must have a closed
            // root.
            auto parsed = parse_permission_document(key, found->second);
            if (!parsed) {
                return std::unexpected(std::move(parsed.error()));
            }
            target_document = std::move(*parsed);
        } else if (key.kind() == PermissionContainerKind::Profile) {
            continue; // profiles are never created
        } else {
            // The new document starts from the source text under the full name with no grants. Its
            // path stays empty because no file backs it yet.
            target_document = PermissionDocument{
                .key = key,
                .path = {},
                .text = new_permission_set_document(source_text, key.full_name()),
                .grants = {},
                .unrecognized_tab_visibilities = {}};
        }
        auto outcome =
            merge_permission_document(*source_document, *target_document, selection, mode);
        if (!outcome) {
            // Mode None surfaces here, at the first container not skipped.
            return std::unexpected(outcome.error().text());
        }
        // An outcome without a document means the target needs no change, for example grants that
        // already agree, so the key is left out.
        if (outcome->document) {
            merged.insert_or_assign(key, std::move(outcome->document->text));
        }
    }
    return merged;
}

std::expected<PermissionLicenses, PermissionLicenseLookupFailure>
collect_permission_licenses(std::span<const PermissionContainerEntry> records,
                            const PermissionDocumentTexts* documents,
                            const PermissionLicenseLookup* lookup, const CancelCheck& cancel) {
    PermissionLicenses licenses;
    std::vector<PermissionComponentKey> pending;
    for (const PermissionContainerEntry& record : records) {
        // With duplicate records for one key, the later record's licence overwrites the earlier
        // one.
        PermissionComponentKey key(record.kind, record.api_name);
        if (!record.license) {
            pending.push_back(std::move(key));
            continue;
        }
        // A licence of only white space leaves the key with no licence. It is not pending either,
        // so no document or lookup is consulted for it.
        const std::string_view license = trim_white_space(*record.license);
        if (!license.empty()) {
            licenses.insert_or_assign(std::move(key), std::string(license));
        }
    }
    // With every licence settled from records, neither documents nor lookup is touched.
    if (pending.empty()) {
        return licenses;
    }
    // When documents are given the lookup is never called, even for pending keys that no document
    // covers.
    if (documents != nullptr) {
        for (const PermissionComponentKey& key : pending) {
            const auto found = documents->find(key);
            if (found == documents->end()) {
                continue;
            }
            // A document without a licence element leaves its key out.
            if (auto license = read_permission_license(found->second)) {
                licenses.insert_or_assign(key, std::move(*license));
            }
        }
        return licenses;
    }
    if (lookup != nullptr) {
        // One call with every pending key, in record order.
        auto found = lookup->read_container_licenses(pending, cancel);
        if (!found) {
            // The failure, cancelled or not, is returned as it came.
            return std::unexpected(std::move(found.error()));
        }
        for (auto& [key, license] : *found) {
            // Everything the lookup returns is inserted, including keys that were not asked for.
            licenses.insert_or_assign(key, std::move(license));
        }
    }
    // Reached with neither source given: only record licences remain.
    return licenses;
}

std::expected<PermissionDocument, std::string>
read_permission_document_file(const std::filesystem::path& path,
                              const PermissionComponentKey& key) {
    auto bytes = platform::read_regular_file_no_follow(path);
    if (!bytes) {
        return std::unexpected(
            fmt::format("Could not read permission metadata: {}", bytes.error().message()));
    }
    // UTF-8 is checked before parsing, so bad bytes report that fault rather than a parser error.
    if (const std::optional<Utf8Fault> fault = check_utf8(*bytes)) {
        return std::unexpected(
            fmt::format("permission metadata is not valid UTF-8: {}", fault->description()));
    }
    auto grants = read_permission_document(*bytes, key, PermissionRootRule::Required);
    if (!grants) {
        return std::unexpected(std::move(grants.error()));
    }
    // text keeps the file's bytes as read, so later merges start from the exact original text.
    return PermissionDocument{.key = key,
                              .path = path,
                              .text = std::move(*bytes),
                              .grants = std::move(grants->grants),
                              .unrecognized_tab_visibilities =
                                  std::move(grants->unrecognized_tab_visibilities)};
}

} // namespace wrenfold
