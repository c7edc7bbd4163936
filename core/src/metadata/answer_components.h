// Which of the components a CLI job asked for the entries of its answer stand for. The CLI names a
// component by type, full name and file as it saw them (type in another letter case, a file
// inside a bundle, a path with either slash, a field by its object's file). Failure attribution
// pins a deploy failure on the one component a row identifies; the deploy's success list and the
// retrieve's written files are read with the same lookups to find what the CLI left out.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace wrenfold {

using AnswerJson = nlohmann::ordered_json;

// One component of a job: (Metadata API type name, full name), for example ("ApexClass", "Foo").
using AnswerComponent = std::pair<std::string, std::string>;
using AnswerComponents = std::set<AnswerComponent>;

// Where a requested component's files lie relative to a package's "main/default" folder.
struct ComponentFilePaths {
    std::optional<std::string> primary;   // its metadata file
    std::optional<std::string> secondary; // its code file
    std::optional<std::string> bundle_folder;
    bool object_child = false; // the type's parent type is CustomObject

    friend bool operator==(const ComponentFilePaths&, const ComponentFilePaths&) = default;
};

ComponentFilePaths component_file_paths(std::string_view type_name, std::string_view full_name);

// Whether a file name of an answer (already with "/" separators and no trailing "/") is one of
// the component's files: a path equal to or ending in "/" and a component path (with or without
// "-meta.xml"), or a path inside its bundle folder.
bool deploy_file_matches_component(const ComponentFilePaths& paths, std::string_view file_name);

// Backslashes made "/" and trailing "/" removed; other characters stay.
std::string normalize_deploy_file_name(std::string_view file_name);

// The components of one job by what an answer's entries name them with, built once per answer: an
// entry is then read by a few look-ups instead of a walk over every component (an answer of
// thousands of entries against thousands of components took seconds). An entry is an object with
// "componentType", "fullName" and "fileName", as the Metadata API reports a component.
class AnswerComponentIndex {
public:
    explicit AnswerComponentIndex(const AnswerComponents& components);
    ~AnswerComponentIndex();
    AnswerComponentIndex(const AnswerComponentIndex&) = delete;
    AnswerComponentIndex& operator=(const AnswerComponentIndex&) = delete;

    // The component the entry identifies, when it identifies exactly one: its type (when given)
    // and every name and file it gives agree on that one; a member present but blank or not a
    // string identifies none.
    const AnswerComponent* identify(const AnswerJson& entry) const;

    // Every component the entry could stand for: those of its type (letter case ignored) by its
    // full name or bundle, and those of any type whose file it names.
    std::vector<const AnswerComponent*> could_be(const AnswerJson& entry) const;

private:
    struct Tables;
    const AnswerComponents& components_;
    std::unique_ptr<Tables> tables_;
};

// The components of `components` that no entry of a successful answer stands for, read
// generously, so that only a component the answer surely lacks is named: an entry stands for
// every component it could be; an entry of a type that could be none of them (a name spelt in
// another letter case or encoding, say) keeps every component of that type; an object the answer
// names (by its type, its file or one of its children) keeps its children and itself. None at all
// when no entry names a component (no type: the package.xml row), since an answer without a list
// says nothing of what it holds.
std::optional<AnswerComponents> components_left_out(std::span<const AnswerJson> entries,
                                                    const AnswerComponents& components);

// The entries of the CLI's own file list ("type", "fullName", "filePath") in the Metadata API's
// shape, to be read as above.
std::vector<AnswerJson> file_list_entries(std::span<const AnswerJson> files);

} // namespace wrenfold
