// The comparison's view of a custom field read from a local project: one component document
// named "{object}.{field}" carrying the field's compared properties. The local document reader
// adapter of the assembly turns every field definition it reads into one.
#pragma once

#include "metadata/component_document.h"
#include "metadata/field_reader.h"

namespace wrenfold {

// Properties in the order of the CustomField type's compared properties, each absent when the
// definition has none; numbers widened to 64 bits. No code file and no bundle files.
ComponentDocument convert_custom_field_document(const CustomFieldDefinition& field);

} // namespace wrenfold
