/*
 * Encodes a workflow snapshot as a JSON object with only its screen's kind name and, when an
 * operation name is given, that operation's id and kind.
 */
#include "dispatch/state_encoding_stand_in.h"

#include <array>

namespace wrenfold::stand_in {
namespace {

// Looked up by snapshot.screen.index(), so entry i must name the screen at index i; at() throws
// std::out_of_range for an index past 12.
constexpr std::array<std::string_view, 13> kKindNames{
    "loadingOrgs",   "selecting",          "returningToSelection",   "loadingComponents",
    "comparing",     "reviewing",          "selectingTests",         "selectingFlsContainers",
    "targetHealth",  "deploying",          "quickDeploying",         "results",
    "error",
};

} // namespace

Json encode_state_with_operation(const WorkflowSnapshot& snapshot,
                                 std::optional<std::string_view> operation_name,
                                 std::uint64_t operation_id) {
    Json state = Json::object();
    state["kind"] = kKindNames.at(snapshot.screen.index());
    if (operation_name) {
        Json operation = Json::object();
        operation["operationId"] = operation_id;
        operation["kind"] = *operation_name;
        state["activeOperation"] = std::move(operation);
    }
    return state;
}

} // namespace wrenfold::stand_in
