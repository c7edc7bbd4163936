// One side of a comparison fetched from its org: the request is checked, a package.xml manifest is
// written into the side's project of a temporary workspace, `sf project retrieve start` runs there,
// and its JSON answer and what landed on disk decide whether it worked. Revenue Cloud record
// kinds and standard profile names never reach the CLI; the target side asks only for the objects
// its org has. Called by the retrieval ports of the server assembly.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "cli/command_gateway.h"
#include "metadata/answer_components.h"
#include "metadata/retrieval/retrieve_error.h"
#include "metadata/retrieval/workspace.h"
#include "metadata_types/metadata_type.h"
#include "model/cancel_check.h"

namespace wrenfold {

// Which project of a comparison's workspace a retrieval or export fills.
enum class RetrieveSide : std::uint8_t { Source = 0, Target = 1 };

struct RetrieveSettings {
    WorkspaceSettings workspace_settings; // for new workspaces
    std::string api_version;              // written into manifests and new projects
    std::chrono::nanoseconds time_limit{};
    std::shared_ptr<const CliGateway> gateway;
};

// What a retrieve learnt beyond the files it wrote.
struct RetrieveFindings {
    // Selected objects (of the types the org's object catalogue lists) that `existing_objects`
    // does not hold: the target side never asks for them.
    std::set<std::string> unrequested_objects;
    // The components the org sent (its "fileProperties") whose files the CLI did not write (its
    // "files"), by Metadata API type name and full name.
    AnswerComponents unwritten;
};

// A retrieve into a new workspace: the workspace and what the retrieve learnt.
struct RetrievedWorkspace {
    std::shared_ptr<Workspace> workspace;
    RetrieveFindings findings;
};

// The components of a successful retrieve answer that the org sent and the CLI did not write:
// the entries of "fileProperties" (the package.xml entry aside; a bundle's file stands for its
// bundle) that no entry of "files" stands for, read as `components_left_out` reads a list. A
// "files" list with no component in it leaves every sent component unwritten; an answer without
// one of the two lists names none.
AnswerComponents unwritten_components(const CliEnvelope& envelope);

// Makes a new workspace and retrieves `side` into it. On failure the new workspace is removed
// again (its removal failure, if any, in `cleanup_errors`); a request refused before the start
// leaves none at all.
std::expected<RetrievedWorkspace, RetrieveFailure>
retrieve_into_new_workspace(const RetrieveSettings& settings, std::string_view source_alias,
                            std::string_view target_alias, const ComponentSelection& selection,
                            const std::set<std::string>& existing_objects, RetrieveSide side,
                            const CancelCheck& cancel);

// Retrieves `side` into an existing workspace; the source side fetches only what
// `retrieved_selection` does not hold yet. Nothing runs when the side has nothing to ask for.
// The workspace stays the caller's and is never removed here.
std::expected<RetrieveFindings, RetrieveFailure> retrieve_into_workspace(
    const RetrieveSettings& settings, std::string_view source_alias, std::string_view target_alias,
    const Workspace& workspace, const ComponentSelection& retrieved_selection,
    const ComponentSelection& selection, const std::set<std::string>& existing_objects,
    RetrieveSide side, const CancelCheck& cancel);

// Whether the side's manifest selection in an existing workspace, computed from `selection` as
// given (record kinds and standard profile names not yet left out), would be empty.
bool retrieve_scope_is_empty(const ComponentSelection& retrieved_selection,
                             const ComponentSelection& selection,
                             const std::set<std::string>& existing_objects, RetrieveSide side);

// The selection without the Revenue Cloud record types ProductBundle and ConstraintModel and
// without standard profile names ("standard-" and an identifier); types left empty are dropped.
ComponentSelection retrievable_selection(const ComponentSelection& selection);

// Whether a request naming this component is refused before anything runs ("Invalid Salesforce
// object API name: {}"): a name the retrieve asks the CLI for (see `retrievable_selection`) that
// fails its type's check. A comparison leaves such names out rather than be refused for one.
bool retrieve_refuses_name(MetadataType type, std::string_view name);

} // namespace wrenfold
