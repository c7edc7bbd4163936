// The user's edits of compared component documents: stored as files in the comparison's
// workspace before a deploy, listed for the source view, and applied to the deploy's rows. The
// workflow's "workflow/setComponentBody", the server's source view and the deploy call these.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/comparison/comparison_session.h"
#include "app/comparison/component_edit_error.h"

namespace wrenfold {

// Longest edited texts in Unicode scalar values: a whole metadata document, and the code body
// of a code file with a metadata sidecar.
inline constexpr std::uint64_t kEditedDocumentLimit = 16777216;
inline constexpr std::uint64_t kEditedCodeLimit = 1000000;

// Stores the body as the component's edited document, or withdraws the edit when the body is
// none or equal to the row's own text. True when an edit is stored afterwards. The file is
// replaced as a whole, so a failed write keeps the earlier edit intact; nothing is written once
// the session was closed.
std::expected<bool, ComponentEditError>
write_component_body(ComparisonSession& session, const ComponentKey& key,
                     const std::optional<std::string>& body);

// The file that holds the component's edited document, if it has one.
std::optional<std::filesystem::path> read_session_entry_locked(ComparisonSession& session,
                                                               const ComponentKey& key);

// Applies every stored edit to the given rows (the deploy's own copies): the edited text
// replaces the row's source document, or the code body of a code file, and the row's edited
// flag is set. Fails when an edit cannot be read or its row has no text to replace.
std::expected<void, ComponentEditError> read_edited_document(ComparisonSession& session,
                                                             std::vector<ComparisonRow>& rows);

} // namespace wrenfold
