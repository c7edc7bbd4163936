// "workflow/componentSource" and "workflow/setComponentBody": the two requests that show and edit
// the documents of one compared component while a comparison is open. Both answer at once on
// the main thread; the method dispatcher calls them.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "dispatch/request_params.h"
#include "protocol/envelopes.h"
#include "protocol/json_codec.h"
#include "workflow/workflow.h"

namespace wrenfold {

// The source and target texts of one component, with the display labels of both sides.
struct ComponentSourceView {
    std::string source_label;
    std::string target_label;
    std::optional<std::string> source_text;
    std::optional<std::string> target_text;
    std::optional<std::string> source_metadata_text;
    std::optional<std::string> target_metadata_text;
};

// {"sourceText", "targetText", "sourceMetadataText", "targetMetadataText", "sourceLabel",
// "targetLabel"}; absent texts are null.
Json encode_component_source_view(const ComponentSourceView& view);

// Both take their parameters already read (`read_component_request`, `read_component_body`).
std::expected<Json, JsonRpcError> component_source_request(Workflow& workflow,
                                                           const ComponentRequest& request);
std::expected<Json, JsonRpcError> set_component_body_request(Workflow& workflow,
                                                             ComponentRequest request,
                                                             std::optional<std::string> body);

// The code of an edit failure: four refusals of the edited content are parameter errors, the
// rest are server errors.
std::int64_t component_edit_error_code(const ComponentEditError& error);

} // namespace wrenfold
