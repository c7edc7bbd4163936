// Standard Base64 (the RFC 4648 alphabet, padded with "="). The record gateway sends constraint
// model texts in this form, as the REST API expects for that field.
#pragma once

#include <string>
#include <string_view>

namespace wrenfold {

// The encoding of the bytes as they are; no line breaks.
std::string base64_encode(std::string_view bytes);

} // namespace wrenfold
