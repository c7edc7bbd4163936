// The transfer of constraint models into a target org as records: their tags, the model text of
// each definition version and the active version. The record gateway writes a version's model
// text with the body made here.
#pragma once

#include <string>
#include <string_view>

namespace wrenfold {

// {"ConstraintModel":"…"}: compact JSON whose one member is the Base64 of the text's bytes.
std::string constraint_model_body(std::string_view model_text);

} // namespace wrenfold
