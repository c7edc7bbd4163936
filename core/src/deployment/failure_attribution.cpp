#include "deployment/failure_attribution.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "abort.h"
#include "domain/ascii_text.h"
#include "domain/component_paths.h"
#include "domain/unicode_text.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold {
namespace {

constexpr std::string_view kMalformedRow =
    "Salesforce returned an empty or malformed component failure.";
constexpr std::string_view kRejectedComponents =
    "Salesforce rejected one or more metadata components.";
constexpr std::string_view kMetaSuffix = "-meta.xml";

// A field failure that the CLI reports against its object's file.
const RE2& object_file_pattern() {
    static const RE2* pattern = [] {
        auto* compiled =
            new RE2(R"(^(?:.*/)?objects/([A-Za-z][A-Za-z0-9_]*)\.object(?:-meta\.xml)?$)");
        check_invariant(compiled->ok(), "object file pattern is valid");
        return compiled;
    }();
    return *pattern;
}

bool path_matches(std::string_view file_name, std::string_view path) {
    if (file_name == path) {
        return true;
    }
    return file_name.size() > path.size() && file_name.ends_with(path) &&
           file_name[file_name.size() - path.size() - 1] == '/';
}

bool component_path_matches(std::string_view file_name, std::string_view path) {
    if (path_matches(file_name, path)) {
        return true;
    }
    return path.ends_with(kMetaSuffix) &&
           path_matches(file_name, path.substr(0, path.size() - kMetaSuffix.size()));
}

// A member of a failure row that must be a non-blank string when it is there at all.
enum class MemberState { Absent, Usable, Unusable };

MemberState read_string_member(const DeployJson& row, std::string_view name, std::string& text) {
    const auto found = row.find(name);
    if (found == row.end()) {
        return MemberState::Absent;
    }
    if (!found->is_string() || is_blank(found->get_ref<const std::string&>())) {
        return MemberState::Unusable;
    }
    text = found->get<std::string>();
    return MemberState::Usable;
}

using Candidates = std::vector<const DeployComponent*>;

// The requested components by what a failure row names them with, built once per answer: a row is
// then pinned by a few look-ups instead of a walk over every component (an answer of thousands of
// failures against thousands of components took seconds).
class ComponentIndex {
public:
    explicit ComponentIndex(const DeployComponents& components) : components_(components) {
        for (const DeployComponent& component : components) {
            types_.insert(ascii_lower(component.first));
            by_name_[component.second].push_back(&component);
            const ComponentFilePaths paths =
                component_file_paths(component.first, component.second);
            for (const auto* path : {&paths.primary, &paths.secondary}) {
                if (!*path) {
                    continue;
                }
                by_path_[**path].push_back(&component);
                if (std::string_view(**path).ends_with(kMetaSuffix)) {
                    by_path_[(*path)->substr(0, (*path)->size() - kMetaSuffix.size())].push_back(
                        &component);
                }
            }
            if (paths.bundle_folder) {
                by_bundle_[*paths.bundle_folder].push_back(&component);
            }
        }
    }

    const DeployComponents& all() const { return components_; }
    bool has_type(std::string_view type) const { return types_.contains(ascii_lower(type)); }

    // The components named `full_name`, or whose bundle holds the file "{bundle}/{file}" it
    // names.
    Candidates named(std::string_view full_name) const {
        Candidates found = look_up(by_name_, full_name);
        const std::size_t slash = full_name.find('/');
        if (slash != std::string_view::npos) {
            for (const DeployComponent* candidate : look_up(by_name_, full_name.substr(0, slash))) {
                if (component_file_paths(candidate->first, candidate->second).bundle_folder) {
                    found.push_back(candidate);
                }
            }
        }
        return found;
    }

    // The components `deploy_file_matches_component` holds for the file: those with a path that
    // is the file name or one of its "/"-separated tails, and those whose bundle folder the file
    // lies in.
    Candidates with_file(std::string_view file_name) const {
        Candidates found;
        const auto add = [&](const Candidates& more) {
            for (const DeployComponent* candidate : more) {
                if (std::find(found.begin(), found.end(), candidate) == found.end()) {
                    found.push_back(candidate);
                }
            }
        };
        for (std::size_t start = 0; start <= file_name.size();) {
            const std::string_view tail = file_name.substr(start);
            add(look_up(by_path_, tail));
            for (std::size_t end = tail.find('/'); end != std::string_view::npos;
                 end = tail.find('/', end + 1)) {
                add(look_up(by_bundle_, tail.substr(0, end)));
            }
            const std::size_t slash = file_name.find('/', start);
            if (slash == std::string_view::npos) {
                break;
            }
            start = slash + 1;
        }
        return found;
    }

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    using Table = std::unordered_map<std::string, Candidates, TextHash, std::equal_to<>>;

    static const Candidates& look_up(const Table& table, std::string_view key) {
        static const Candidates none;
        const auto found = table.find(key);
        return found == table.end() ? none : found->second;
    }

    const DeployComponents& components_;
    std::unordered_set<std::string> types_;
    Table by_name_;
    Table by_path_;
    Table by_bundle_;
};

// The requested component one failure row identifies, if it identifies exactly one.
const DeployComponent* attribute_row(const DeployJson& row, const ComponentIndex& index) {
    std::string type;
    const MemberState type_state = read_string_member(row, "componentType", type);
    if (type_state == MemberState::Unusable) {
        return nullptr;
    }
    if (type_state == MemberState::Usable && !index.has_type(type)) {
        return nullptr;
    }
    if (type_state == MemberState::Absent && index.all().empty()) {
        return nullptr;
    }
    // Of the candidates, those of the row's type (all when it names none).
    const auto of_type = [&](Candidates candidates) {
        if (type_state == MemberState::Usable) {
            std::erase_if(candidates, [&](const DeployComponent* candidate) {
                return !equals_ignoring_ascii_case(candidate->first, type);
            });
        }
        return candidates;
    };

    std::vector<Candidates> retained;
    std::string full_name;
    switch (read_string_member(row, "fullName", full_name)) {
    case MemberState::Unusable:
        return nullptr;
    case MemberState::Absent:
        break;
    case MemberState::Usable:
        retained.push_back(of_type(index.named(full_name)));
        break;
    }

    std::optional<std::string> object_name;
    std::string file_text;
    switch (read_string_member(row, "fileName", file_text)) {
    case MemberState::Unusable:
        return nullptr;
    case MemberState::Absent:
        break;
    case MemberState::Usable: {
        const std::string file_name = normalize_deploy_file_name(file_text);
        Candidates by_file = of_type(index.with_file(file_name));
        if (!by_file.empty()) {
            retained.push_back(std::move(by_file));
        } else {
            std::string object;
            if (!RE2::FullMatch(file_name, object_file_pattern(), &object)) {
                return nullptr;
            }
            object_name = std::move(object);
        }
        break;
    }
    }

    if (retained.empty()) {
        return nullptr;
    }
    const DeployComponent* chosen = nullptr;
    for (const Candidates& list : retained) {
        if (list.size() != 1 || (chosen != nullptr && list.front() != chosen)) {
            return nullptr;
        }
        chosen = list.front();
    }
    if (object_name) {
        const auto dot = chosen->second.find('.');
        if (!component_file_paths(chosen->first, chosen->second).object_child ||
            dot == std::string::npos ||
            std::string_view(chosen->second).substr(0, dot) != *object_name) {
            return nullptr;
        }
    }
    return chosen;
}

} // namespace

ComponentFilePaths component_file_paths(std::string_view type_name, std::string_view full_name) {
    ComponentFilePaths paths;
    const auto type = metadata_type_from_api_type_name(type_name);
    if (!type) {
        if (type_name == "Profile") {
            paths.primary = fmt::format("profiles/{}.profile-meta.xml", full_name);
        }
        return paths;
    }
    const TypeDescriptor& descriptor = type->descriptor();
    const SourceLayout& layout = descriptor.source_layout;
    if (*type == MetadataType::ApexClass || *type == MetadataType::ApexTrigger ||
        *type == MetadataType::ApexPage) {
        if (!full_name.empty()) {
            paths.primary =
                fmt::format("{}/{}.{}-meta.xml", layout.folder, full_name, layout.suffix);
        }
    } else if (*type != MetadataType::LightningComponentBundle &&
               *type != MetadataType::AuraDefinitionBundle) {
        paths.primary = component_metadata_path(layout, full_name);
    }
    if (layout.kind == SourceLayout::Kind::CodeFile && !full_name.empty()) {
        paths.secondary = fmt::format("{}/{}.{}", layout.folder, full_name, layout.suffix);
    }
    if (layout.kind == SourceLayout::Kind::BundleFolder && !full_name.empty()) {
        paths.bundle_folder = fmt::format("{}/{}", layout.folder, full_name);
    }
    paths.object_child = descriptor.parent_type == std::optional<std::string_view>("CustomObject");
    return paths;
}

bool deploy_file_matches_component(const ComponentFilePaths& paths, std::string_view file_name) {
    for (const auto* path : {&paths.primary, &paths.secondary}) {
        if (*path && component_path_matches(file_name, **path)) {
            return true;
        }
    }
    if (paths.bundle_folder) {
        const std::string inside = *paths.bundle_folder + '/';
        if (file_name.starts_with(inside) ||
            file_name.find(fmt::format("/{}", inside)) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

std::string normalize_deploy_file_name(std::string_view file_name) {
    std::string normalized(file_name);
    std::replace(normalized.begin(), normalized.end(), '\\', '/');
    while (!normalized.empty() && normalized.back() == '/') {
        normalized.pop_back();
    }
    return normalized;
}

void add_component_failure(std::vector<ComponentFailure>& failures, ComponentFailure failure) {
    for (ComponentFailure& existing : failures) {
        if (existing.type_name == failure.type_name && existing.full_name == failure.full_name) {
            existing.message = std::move(failure.message);
            return;
        }
    }
    failures.push_back(std::move(failure));
}

DeployResult attribute_component_failures(std::span<const DeployJson> rows,
                                          const DeployComponents& components) {
    const ComponentIndex index(components);
    std::vector<ComponentFailure> failures;
    // Where each component's failure stands in `failures`: a later row of the same component
    // takes its place.
    std::unordered_map<const DeployComponent*, std::size_t> failure_at;
    std::vector<std::string> texts;
    std::unordered_set<std::string> seen_texts;
    bool has_unattributed = false;
    for (const DeployJson& row : rows) {
        if (!row.is_object() || row.empty()) {
            return DeployResult{DeployResult::Rejected{std::string(kMalformedRow), {}}};
        }
        std::string problem = component_problem_text(row);
        if (const DeployComponent* component = attribute_row(row, index)) {
            const auto [at, added] = failure_at.try_emplace(component, failures.size());
            if (added) {
                failures.push_back(ComponentFailure{component->first, component->second, problem});
            } else {
                failures[at->second].message = problem;
            }
        } else {
            has_unattributed = true;
        }
        if (seen_texts.insert(problem).second) {
            texts.push_back(std::move(problem));
        }
    }
    std::string joined = fmt::format("{}", fmt::join(texts, "; "));
    if (is_blank(joined)) {
        joined = kRejectedComponents;
    }
    std::string message = normalize_deploy_text(joined);
    if (failures.empty()) {
        return DeployResult{DeployResult::Rejected{std::move(message), {}}};
    }
    return DeployResult{
        DeployResult::ComponentsFailed{std::move(failures), std::move(message), has_unattributed}};
}

std::vector<ComponentFailure> attribute_coverage_warnings(std::span<const DeployJson> warnings,
                                                          const DeployComponents& components) {
    std::vector<ComponentFailure> failures;
    for (const DeployJson& warning : warnings) {
        const std::string name = trimmed_member_text(warning, "name");
        if (name.empty()) {
            continue;
        }
        const DeployComponent* match = nullptr;
        int matches = 0;
        for (const auto& component : components) {
            if ((component.first == "ApexClass" || component.first == "ApexTrigger") &&
                equals_ignoring_ascii_case(component.second, name)) {
                match = &component;
                ++matches;
            }
        }
        if (matches != 1) {
            continue;
        }
        add_component_failure(
            failures,
            ComponentFailure{match->first, match->second,
                             normalize_deploy_text(fmt::format(
                                 "Code coverage: {}", trimmed_member_text(warning, "message")))});
    }
    return failures;
}

} // namespace wrenfold
