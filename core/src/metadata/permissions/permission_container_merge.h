// Sits between the permission documents of both sides and their callers: merges the selected
// containers' source documents into the target's (creating a PermissionSet the target lacks,
// never a Profile), gathers each container's licence, and reads one container file from disk.
// The permission merge port, the transfer plans and the field-level security synchronisation
// use it.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "metadata/permissions/permission_merger.h"
#include "model/cancel_check.h"

namespace wrenfold {

using PermissionDocumentTexts = std::map<PermissionComponentKey, std::string>;
using PermissionLicenses = std::map<PermissionComponentKey, std::string>;

// Container by container, in key order: names holding "__" are skipped, a Profile the target
// lacks is skipped, a PermissionSet the target lacks is merged into a new document. The result
// holds the containers whose text changed. The first failure (a document the reader refuses, a
// source without a closed root, mode NONE, a target that cannot be written) ends it with its text.
std::expected<PermissionDocumentTexts, std::string>
merge_permission_documents(const PermissionDocumentTexts& source,
                           const PermissionDocumentTexts& target,
                           const PermissionSelection& selection, FlsMode mode);

struct PermissionLicenseLookupFailure {
    bool cancelled = false;
    std::string message; // when not cancelled

    friend bool operator==(const PermissionLicenseLookupFailure&,
                           const PermissionLicenseLookupFailure&) = default;
};

// The caller's way to find the licences of containers whose records name none.
class PermissionLicenseLookup {
public:
    virtual ~PermissionLicenseLookup() = default;
    virtual std::expected<PermissionLicenses, PermissionLicenseLookupFailure>
    read_container_licenses(std::span<const PermissionComponentKey> keys,
                            const CancelCheck& cancel) const = 0;
};

// The licence of each container: its record's (trimmed; an empty one stays without a licence),
// else its retrieved document's when `documents` is given, else the lookup's when given (called
// once with every pending key). Fails only with the lookup's failure.
std::expected<PermissionLicenses, PermissionLicenseLookupFailure>
collect_permission_licenses(std::span<const PermissionContainerEntry> records,
                            const PermissionDocumentTexts* documents,
                            const PermissionLicenseLookup* lookup, const CancelCheck& cancel);

// Reads the file (never through a link, never blocking on a special file) and the grants of its
// text; the document must have a closed root. Fails with "Could not read permission metadata:
// {}", "permission metadata is not valid UTF-8: {}" or the reader's text.
std::expected<PermissionDocument, std::string>
read_permission_document_file(const std::filesystem::path& path, const PermissionComponentKey& key);

} // namespace wrenfold
