/*
 * Writes and reads the constraint model XML text. The writer emits a fixed layout: the definition
 * first, then each version with its shell and model text, then the tags, with every free text in
 * CDATA blocks, versions ordered by name, and tags sorted with exact duplicates dropped.
 * ModelReader supplies place and close to the DocumentReader base. place checks each opening
 * element against the stack of open elements and builds version and tag records from attributes.
 * close stores element text into the definition or into the most recent version.
 * constraint_model_version_names only scans the raw text and never parses it.
 */
#include "data/constraint_model_document.h"

#include <algorithm>

#include <fmt/format.h>

#include "data/bundle_document_text.h"
#include "metadata/document_reader.h"

namespace wrenfold::data {
namespace {

// The text as one CDATA block; "]]>" inside is split across two sections so that the reader's
// concatenation restores it.
std::string cdata(std::string_view text) {
    std::string out = "<![CDATA[";
    std::size_t from = 0;
    while (true) {
        // Each "]]>" is cut after its "]]", so one section ends and a new one starts with ">". For
        // example, "a]]>b" becomes <![CDATA[a]]]]><![CDATA[>b]]>, which reads back as "a]]>b".
        const std::size_t end = text.find("]]>", from);
        if (end == std::string_view::npos) {
            out.append(text.substr(from));
            break;
        }
        out.append(text.substr(from, end - from));
        out.append("]]]]><![CDATA[>");
        // Skips the three bytes of the "]]>" just emitted across the split, so the search resumes
        // after it.
        from = end + 3;
    }
    out += "]]>";
    return out;
}

std::string indent(int level) {
    // Four spaces per level; level 2 gives eight spaces.
    return std::string(static_cast<std::size_t>(level) * 4, ' ');
}

// The root element name, its required namespace and the label the reader uses in messages such as
// "root element must be ConstraintModel in the constraint model namespace".
constexpr DocumentFormat kModelFormat{"ConstraintModel", constraint_model_namespace,
                                      "constraint model"};

class ModelReader : public DocumentReader<ModelReader, ConstraintModelDocument> {
public:
    explicit ModelReader(std::string_view text) : DocumentReader(text, kModelFormat) {}

private:
    friend DocumentReader;

    // stack_ holds the open ancestors with the root at index 0, so size 1 means a direct child of
    // the root. Anything outside the listed slots is refused, e.g. a <version> directly under the
    // root or a <shell> inside <definition>.
    Result place(const xml::XmlEvent& tag, const std::string& name) {
        if (stack_.size() == 1) {
            if (name == "definition" || name == "versions" || name == "tags") {
                return {};
            }
        } else if (stack_.size() == 2 && stack_[1] == "versions" && name == "version") {
            return add_version(tag);
        } else if (stack_.size() == 2 && stack_[1] == "tags" && name == "tag") {
            return add_tag(tag);
        } else if (stack_.size() == 3 && stack_[1] == "versions" && stack_[2] == "version" &&
                   (name == "shell" || name == "constraintModel")) {
            return {};
        }
        return std::unexpected(not_expected(name));
    }

    // The name and status attributes are both required and are checked in that order. A lookup
    // error is passed on, and a missing attribute gives its own message.
    Result add_version(const xml::XmlEvent& tag) {
        ConstraintModelVersion version;
        for (auto [attribute, target] :
             {std::pair{"name", &version.name}, std::pair{"status", &version.status}}) {
            auto value = find_attribute(tag, attribute);
            if (!value) {
                return std::unexpected(std::move(value.error()));
            }
            if (!*value) {
                return std::unexpected(fmt::format("<version> has no '{}' attribute", attribute));
            }
            *target = std::move(**value);
        }
        // The version is appended when its tag opens so that close can fill shell and
        // constraintModel into versions.back().
        document_.versions.push_back(std::move(version));
        return {};
    }

    // Attributes are matched by local name, so a prefixed x:type counts as type. When a local name
    // repeats, the later value wins. Unknown names are kept in document order.
    Result add_tag(const xml::XmlEvent& tag) {
        ConstraintModelTag entry;
        std::optional<std::string> type;
        std::optional<std::string> tag_value;
        xml::AttributeCursor cursor(tag);
        while (const auto attribute = cursor.next()) {
            if (is_namespace_declaration(*attribute)) {
                continue;
            }
            auto value = decode_attribute(*attribute);
            if (!value) {
                return std::unexpected(std::move(value.error()));
            }
            const std::string_view local = attribute_local_name(*attribute);
            if (local == "type") {
                type = std::move(*value);
            } else if (local == "tag") {
                tag_value = std::move(*value);
            } else if (local == "unresolved") {
                entry.unresolved = std::move(*value);
            } else {
                entry.attributes.emplace_back(std::string(local), std::move(*value));
            }
        }
        // Only type and tag are required; unresolved stays absent when not given.
        if (!type) {
            return std::unexpected(std::string("<tag> has no 'type' attribute"));
        }
        if (!tag_value) {
            return std::unexpected(std::string("<tag> has no 'tag' attribute"));
        }
        entry.type = std::move(*type);
        entry.tag = std::move(*tag_value);
        document_.tags.push_back(std::move(entry));
        return {};
    }

    // text is the element's content with CDATA kept literally. Other closing elements are ignored,
    // and a repeated <shell> overwrites the earlier one.
    Result close(const std::string& name, std::string text) {
        if (stack_.size() == 1 && name == "definition") {
            document_.definition = std::move(text);
        } else if (stack_.size() == 3 && stack_[2] == "version") {
            // Never empty here: place admits these elements only inside a <version>, whose opening
            // already appended an entry.
            ConstraintModelVersion& version = document_.versions.back();
            (name == "shell" ? version.shell : version.constraint_model) = std::move(text);
        }
        return {};
    }
};

} // namespace

// Sorts pointers, so the caller's document is left unchanged. The stable sort keeps versions with
// the same name in input order, and names compare byte-wise, so "10" sorts before "2".
std::string write_constraint_model_document(const ConstraintModelDocument& document) {
    std::vector<const ConstraintModelVersion*> versions;
    for (const ConstraintModelVersion& version : document.versions) {
        versions.push_back(&version);
    }
    std::ranges::stable_sort(versions,
                             [](const auto* a, const auto* b) { return a->name < b->name; });
    std::vector<const ConstraintModelTag*> tags;
    for (const ConstraintModelTag& tag : document.tags) {
        tags.push_back(&tag);
    }
    std::ranges::sort(tags, [](const auto* a, const auto* b) { return *a < *b; });
    // std::unique drops only adjacent equal tags; the sort by the defaulted ordering has just made
    // equal tags adjacent.
    tags.erase(std::unique(tags.begin(), tags.end(),
                           [](const auto* a, const auto* b) { return *a == *b; }),
               tags.end());

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += fmt::format("<ConstraintModel xmlns=\"{}\">\n", constraint_model_namespace);
    // The definition element is written even when the definition is empty, as an empty CDATA
    // block.
    out += fmt::format("{}<definition>{}</definition>\n", indent(1), cdata(document.definition));
    out += indent(1) + "<versions>\n";
    for (const ConstraintModelVersion* version : versions) {
        out += fmt::format("{}<version name=\"{}\" status=\"{}\">\n", indent(2),
                           escape_attribute_value(version->name),
                           escape_attribute_value(version->status));
        out += fmt::format("{}<shell>{}</shell>\n", indent(3), cdata(version->shell));
        out += fmt::format("{}<constraintModel>{}</constraintModel>\n", indent(3),
                           cdata(version->constraint_model));
        out += indent(2) + "</version>\n";
    }
    out += indent(1) + "</versions>\n";
    out += indent(1) + "<tags>\n";
    for (const ConstraintModelTag* tag : tags) {
        out += fmt::format("{}<tag type=\"{}\" tag=\"{}\"", indent(2),
                           escape_attribute_value(tag->type), escape_attribute_value(tag->tag));
        for (const auto& [name, value] : tag->attributes) {
            // Only values are escaped; attribute names go out as stored.
            out += fmt::format(" {}=\"{}\"", name, escape_attribute_value(value));
        }
        // unresolved always comes last, whatever its position was when read.
        if (tag->unresolved) {
            out += fmt::format(" unresolved=\"{}\"", escape_attribute_value(*tag->unresolved));
        }
        out += "/>\n";
    }
    out += indent(1) + "</tags>\n";
    out += "</ConstraintModel>\n";
    return out;
}

std::expected<ConstraintModelDocument, std::string>
read_constraint_model_document(std::string_view text) {
    return ModelReader(text).read();
}

std::set<std::string> constraint_model_version_names(std::string_view text) {
    // Collects each value between a `<version name="` and the next quote, as written_names_between
    // finds them.
    return written_names_between(text, "<version name=\"", "\"");
}

} // namespace wrenfold::data
