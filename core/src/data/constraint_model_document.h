// The ConstraintModel document: a constraint model's definition, its versions with their shell
// and model texts, and the tags that tie it to product records, as one XML text of the system's
// own format. Constraint model retrieval writes it; the comparison (active versions, cascades),
// the deploy orchestration and the model transfer read it back.
#pragma once

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wrenfold::data {

struct ConstraintModelVersion {
    std::string name;
    std::string status;
    std::string shell;
    std::string constraint_model;

    friend bool operator==(const ConstraintModelVersion&, const ConstraintModelVersion&) = default;
};

struct ConstraintModelTag {
    std::string type;
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attributes; // the other attributes
    std::optional<std::string> unresolved;

    friend bool operator==(const ConstraintModelTag&, const ConstraintModelTag&) = default;
    // By type, tag, attributes (pair by pair, a prefix first), then unresolved (absent first).
    friend auto operator<=>(const ConstraintModelTag&, const ConstraintModelTag&) = default;
};

struct ConstraintModelDocument {
    std::string name; // the model's API name; not part of the text
    std::string definition;
    std::vector<ConstraintModelVersion> versions;
    std::vector<ConstraintModelTag> tags;

    friend bool operator==(const ConstraintModelDocument&,
                           const ConstraintModelDocument&) = default;
};

// The document's text: the definition, the versions sorted by name (stable), the distinct tags
// in tag order; texts in CDATA blocks, so they read back exactly.
std::string write_constraint_model_document(const ConstraintModelDocument& document);

// Reads a text the writer made (in one pass, without an element tree), with an empty name; the
// first fault gives its text.
std::expected<ConstraintModelDocument, std::string>
read_constraint_model_document(std::string_view text);

// The distinct values after every `<version name="`, up to the next double quote, entities the
// writer makes decoded, in byte order. A plain text scan: it never fails.
std::set<std::string> constraint_model_version_names(std::string_view text);

} // namespace wrenfold::data
