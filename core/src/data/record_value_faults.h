// The record values a bundle or constraint model document cannot carry as they came from an
// org: bytes that were not UTF-8 (which the CLI's reading turned into U+FFFD), and characters an
// XML 1.0 document cannot hold. The bundle retrieval finds them before it writes a document, so
// the row is blocked with a note naming the field and nothing replaced is ever written to an org.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/constraint_model_document.h"
#include "data/product_bundle_document.h"

namespace wrenfold::data {

enum class ValueFault : std::uint8_t {
    NotUtf8,         // ill-formed UTF-8, or U+FFFD standing for bytes that were
    NotXmlCharacter, // a C0 control other than TAB, LF and CR, U+FFFE or U+FFFF
};

// The first fault of the text, in text order; none for a text a document carries as it is.
std::optional<ValueFault> find_value_fault(std::string_view text);

// The first faulty value of a document: the field it lies in ("Product2.Description") and its
// fault.
struct DocumentValueFault {
    std::string field;
    ValueFault fault = ValueFault::NotUtf8;

    bool operator==(const DocumentValueFault&) const = default;
};

// Finds the first faulty value of the document's record values and replaces every faulty
// character of every value with U+FFFD, so the document stays a well-formed text to show; the
// row it stands for is blocked by the caller.
std::optional<DocumentValueFault> make_values_carriable(ProductBundleDocument& document);
// The same for a model's record values: its versions' model texts and its tags.
std::optional<DocumentValueFault> make_values_carriable(ConstraintModelDocument& document);

// The note that blocks the row: "The field {} in {} holds ..." with the field and the side label.
std::string value_fault_note(const DocumentValueFault& fault, std::string_view side_label);

} // namespace wrenfold::data
