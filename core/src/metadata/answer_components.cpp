/*
 * Indexes a job's requested components by full name, by file path (with and without the
 * "-meta.xml" suffix) and by bundle folder, plus a set of their lowercased type names, and reads
 * answer entries against those tables. `identify` demands that every name and file clue an entry
 * gives narrow to the same single component, while `could_be` returns the loose union of what each
 * clue matches. `components_left_out` runs `could_be` over every typed entry and then spares
 * components by type and by object before naming the rest. File names are normalized to "/"
 * separators before every lookup. The index keeps pointers into the set it was built from, so that
 * set must outlive it and stay unchanged.
 */
#include "metadata/answer_components.h"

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

// A path ending in this is also matched and indexed without it, so "F/Foo.S-meta.xml" also stands
// for "F/Foo.S".
constexpr std::string_view kSidecarSuffix = "-meta.xml";

// An object's own file, as the CLI names the object of a field (or the object) it deployed.
const RE2& object_file_name_pattern() {
    // Compiled once on first call and never freed, so the returned reference stays valid; the
    // function-local static makes the first initialization thread-safe. For
    // "pkg/objects/Account.object-meta.xml" or "objects/Account.object" the capture is "Account";
    // any leading directories must end in "/".
    static const RE2* pattern = [] {
        auto* compiled =
            new RE2(R"(^(?:.*/)?objects/([A-Za-z][A-Za-z0-9_]*)\.object(?:-meta\.xml)?$)");
        check_invariant(compiled->ok(), "object file pattern is valid");
        return compiled;
    }();
    return *pattern;
}

// True when equal, or when `path` is a tail of `file_name` that begins right after a "/":
// "src/F/Foo.S" matches "F/Foo.S", but "xF/Foo.S" does not. The size check keeps the index read in
// range.
bool answer_path_matches(std::string_view file_name, std::string_view path) {
    if (file_name == path) {
        return true;
    }
    return file_name.size() > path.size() && file_name.ends_with(path) &&
           file_name[file_name.size() - path.size() - 1] == '/';
}

bool component_path_matches(std::string_view file_name, std::string_view path) {
    if (answer_path_matches(file_name, path)) {
        return true;
    }
    // A sidecar path also matches the bare file: "F/Foo.S-meta.xml" matches "src/F/Foo.S".
    return path.ends_with(kSidecarSuffix) &&
           answer_path_matches(file_name, path.substr(0, path.size() - kSidecarSuffix.size()));
}

// A member of an entry that must be a non-blank string when it is there at all.
enum class MemberState { Absent, Usable, Unusable };

// Writes `text` only when the result is Usable; keeping Unusable (non-string or blank) apart from
// Absent lets `identify` reject such an entry outright instead of ignoring the member.
MemberState read_string_member(const AnswerJson& entry, std::string_view name, std::string& text) {
    const auto found = entry.find(name);
    if (found == entry.end()) {
        return MemberState::Absent;
    }
    if (!found->is_string() || is_blank(found->get_ref<const std::string&>())) {
        return MemberState::Unusable;
    }
    text = found->get<std::string>();
    return MemberState::Usable;
}

using AnswerCandidates = std::vector<const AnswerComponent*>;

// Appends in first-seen order and skips pointers already present; each check is a linear search of
// `found`.
void add_new_candidates(AnswerCandidates& found, const AnswerCandidates& more) {
    for (const AnswerComponent* candidate : more) {
        if (std::find(found.begin(), found.end(), candidate) == found.end()) {
            found.push_back(candidate);
        }
    }
}

// Only the `object_child` flag is read, and it depends on the type alone, so an empty full name
// suffices.
bool is_object_child_type(std::string_view type_name) {
    return component_file_paths(type_name, "").object_child;
}

// The object of an object child's full name ("Account" of "Account.Foo__c").
std::string_view object_of_child_name(std::string_view full_name) {
    // With no dot, `find` gives npos and the whole name comes back, so "Account" maps to itself.
    return full_name.substr(0, full_name.find('.'));
}

} // namespace

struct AnswerComponentIndex::Tables {
    // `is_transparent` together with `std::equal_to<>` lets `find` take a `string_view` without
    // building a `std::string`.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    using Table = std::unordered_map<std::string, AnswerCandidates, TextHash, std::equal_to<>>;

    static const AnswerCandidates& look_up(const Table& table, std::string_view key) {
        // A static empty list lets a miss return a reference that outlives the call.
        static const AnswerCandidates none;
        const auto found = table.find(key);
        return found == table.end() ? none : found->second;
    }

    // The components named `full_name`, or whose bundle holds the file "{bundle}/{file}" it
    // names.
    AnswerCandidates named(std::string_view full_name) const {
        AnswerCandidates found = look_up(by_name, full_name);
        // For a name such as "x/x.js" the part before the first "/" is also looked up, and only
        // candidates of bundle-folder types are kept. Candidates from `by_name` are of any type;
        // callers filter by type.
        const std::size_t slash = full_name.find('/');
        if (slash != std::string_view::npos) {
            for (const AnswerComponent* candidate : look_up(by_name, full_name.substr(0, slash))) {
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
    AnswerCandidates with_file(std::string_view file_name) const {
        AnswerCandidates found;
        // Tries each tail that starts after a "/": for "a/F/x/x.js" these are "a/F/x/x.js",
        // "F/x/x.js", "x/x.js" and "x.js". Exact `by_path` hits reproduce `answer_path_matches`,
        // and the inner loop tests each prefix of the tail that ends before a "/" ("F", then
        // "F/x") against `by_bundle`.
        for (std::size_t start = 0; start <= file_name.size();) {
            const std::string_view tail = file_name.substr(start);
            add_new_candidates(found, look_up(by_path, tail));
            for (std::size_t end = tail.find('/'); end != std::string_view::npos;
                 end = tail.find('/', end + 1)) {
                add_new_candidates(found, look_up(by_bundle, tail.substr(0, end)));
            }
            const std::size_t slash = file_name.find('/', start);
            if (slash == std::string_view::npos) {
                break;
            }
            start = slash + 1;
        }
        return found;
    }

    // Lowercased so `identify` can reject an unknown type regardless of letter case.
    std::unordered_set<std::string> types;
    Table by_name;
    Table by_path;
    Table by_bundle;
};

// Pointers are taken to elements of the `std::set`, whose addresses do not change while it lives
// and is unmodified. `by_name` is keyed by exact full name, so name lookups are case-sensitive.
AnswerComponentIndex::AnswerComponentIndex(const AnswerComponents& components)
    : components_(components), tables_(std::make_unique<Tables>()) {
    for (const AnswerComponent& component : components) {
        tables_->types.insert(ascii_lower(component.first));
        tables_->by_name[component.second].push_back(&component);
        const ComponentFilePaths paths = component_file_paths(component.first, component.second);
        for (const auto* path : {&paths.primary, &paths.secondary}) {
            if (!*path) {
                continue;
            }
            tables_->by_path[**path].push_back(&component);
            // Indexes the stripped form as well, mirroring `component_path_matches` so `with_file`
            // finds "F/Foo.S" for a sidecar path.
            if (std::string_view(**path).ends_with(kSidecarSuffix)) {
                tables_->by_path[(*path)->substr(0, (*path)->size() - kSidecarSuffix.size())]
                    .push_back(&component);
            }
        }
        if (paths.bundle_folder) {
            tables_->by_bundle[*paths.bundle_folder].push_back(&component);
        }
    }
}

// Defined here, where `Tables` is complete, as `unique_ptr` requires for destruction.
AnswerComponentIndex::~AnswerComponentIndex() = default;

const AnswerComponent* AnswerComponentIndex::identify(const AnswerJson& entry) const {
    std::string type;
    const MemberState type_state = read_string_member(entry, "componentType", type);
    // A type that is blank or not a string, or one that no component has, rules the entry out
    // before any lookup.
    if (type_state == MemberState::Unusable) {
        return nullptr;
    }
    if (type_state == MemberState::Usable && !tables_->types.contains(ascii_lower(type))) {
        return nullptr;
    }
    if (type_state == MemberState::Absent && components_.empty()) {
        return nullptr;
    }
    // Of the candidates, those of the entry's type (all when it names none).
    const auto of_type = [&](AnswerCandidates candidates) {
        if (type_state == MemberState::Usable) {
            std::erase_if(candidates, [&](const AnswerComponent* candidate) {
                return !equals_ignoring_ascii_case(candidate->first, type);
            });
        }
        return candidates;
    };

    // Holds one candidate list per clue given (name, file); each must be exactly the same single
    // component.
    std::vector<AnswerCandidates> retained;
    std::string full_name;
    switch (read_string_member(entry, "fullName", full_name)) {
    case MemberState::Unusable:
        return nullptr;
    case MemberState::Absent:
        break;
    case MemberState::Usable:
        retained.push_back(of_type(tables_->named(full_name)));
        break;
    }

    std::optional<std::string> object_name;
    std::string file_text;
    switch (read_string_member(entry, "fileName", file_text)) {
    case MemberState::Unusable:
        return nullptr;
    case MemberState::Absent:
        break;
    case MemberState::Usable: {
        const std::string file_name = normalize_deploy_file_name(file_text);
        AnswerCandidates by_file = of_type(tables_->with_file(file_name));
        if (!by_file.empty()) {
            retained.push_back(std::move(by_file));
        } else {
            std::string object;
            if (!RE2::FullMatch(file_name, object_file_name_pattern(), &object)) {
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
    const AnswerComponent* chosen = nullptr;
    // Name [A] and file [A] give A; name [A, B], or name [A] with file [B], give null.
    for (const AnswerCandidates& list : retained) {
        if (list.size() != 1 || (chosen != nullptr && list.front() != chosen)) {
            return nullptr;
        }
        chosen = list.front();
    }
    // The chosen component must be an object child whose name before its first dot equals the
    // file's object, compared case-sensitively: "Account.Foo__c" passes with
    // "objects/Account.object".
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

// Unlike `identify`, an unusable member is simply skipped here. The name is used only with a
// usable type and is filtered to that type ignoring case; file matches are kept whatever their
// type.
std::vector<const AnswerComponent*> AnswerComponentIndex::could_be(const AnswerJson& entry) const {
    AnswerCandidates found;
    std::string type;
    const bool typed = read_string_member(entry, "componentType", type) == MemberState::Usable;
    std::string full_name;
    if (typed && read_string_member(entry, "fullName", full_name) == MemberState::Usable) {
        for (const AnswerComponent* candidate : tables_->named(full_name)) {
            if (equals_ignoring_ascii_case(candidate->first, type)) {
                add_new_candidates(found, {candidate});
            }
        }
    }
    std::string file_text;
    if (read_string_member(entry, "fileName", file_text) == MemberState::Usable) {
        add_new_candidates(found, tables_->with_file(normalize_deploy_file_name(file_text)));
    }
    return found;
}

ComponentFilePaths component_file_paths(std::string_view type_name, std::string_view full_name) {
    ComponentFilePaths paths;
    // An unknown type yields no paths, except "Profile", whose path is built here. With folder F,
    // suffix S and name Foo, Apex types get "F/Foo.S-meta.xml", and only when the name is
    // non-empty.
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
    // False when the descriptor has no parent type, since an empty optional never equals an
    // engaged one.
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
        // Matches a file inside the folder either at the start or after any "/": "pkg/F/x/x.js"
        // contains "/F/x/".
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
    // "a\\b\\" becomes "a/b"; repeated inner slashes are kept and an empty name stays empty.
    std::replace(normalized.begin(), normalized.end(), '\\', '/');
    while (!normalized.empty() && normalized.back() == '/') {
        normalized.pop_back();
    }
    return normalized;
}

std::optional<AnswerComponents> components_left_out(std::span<const AnswerJson> entries,
                                                    const AnswerComponents& components) {
    const AnswerComponentIndex index(components);
    bool lists_components = false;
    std::unordered_set<const AnswerComponent*> named;
    std::unordered_set<std::string> unmatched_types; // letter case folded
    std::unordered_set<std::string> objects;         // objects the answer names
    // Entries that are not objects, or that lack a usable componentType, are skipped and do not
    // count as listing components.
    for (const AnswerJson& entry : entries) {
        if (!entry.is_object()) {
            continue;
        }
        std::string type;
        if (read_string_member(entry, "componentType", type) != MemberState::Usable) {
            continue;
        }
        lists_components = true;
        const AnswerCandidates candidates = index.could_be(entry);
        named.insert(candidates.begin(), candidates.end());
        if (candidates.empty()) {
            // An entry that matches nothing spares every component of its type, the type name
            // folded to lowercase.
            unmatched_types.insert(ascii_lower(type));
        }
        std::string full_name;
        if (read_string_member(entry, "fullName", full_name) == MemberState::Usable) {
            // A CustomObject entry names its object directly; a child entry names the part of its
            // full name before the first dot.
            if (equals_ignoring_ascii_case(type, "CustomObject")) {
                objects.insert(full_name);
            } else if (is_object_child_type(type)) {
                objects.emplace(object_of_child_name(full_name));
            }
        }
        std::string file_text;
        std::string object;
        if (read_string_member(entry, "fileName", file_text) == MemberState::Usable &&
            RE2::FullMatch(normalize_deploy_file_name(file_text), object_file_name_pattern(),
                           &object)) {
            objects.insert(std::move(object));
        }
    }
    if (!lists_components) {
        return std::nullopt;
    }
    AnswerComponents left_out;
    for (const AnswerComponent& component : components) {
        if (named.contains(&component) || unmatched_types.contains(ascii_lower(component.first))) {
            continue;
        }
        const bool object_type = equals_ignoring_ascii_case(component.first, "CustomObject");
        // For a CustomObject its own full name has no dot and is used whole; object names are
        // compared case-sensitively.
        if ((object_type || is_object_child_type(component.first)) &&
            objects.contains(std::string(object_of_child_name(component.second)))) {
            continue;
        }
        left_out.insert(component);
    }
    // Empty, as opposed to nullopt, when every component was accounted for.
    return left_out;
}

std::vector<AnswerJson> file_list_entries(std::span<const AnswerJson> files) {
    std::vector<AnswerJson> entries;
    entries.reserve(files.size());
    for (const AnswerJson& file : files) {
        // Non-object files are dropped, so the result can be shorter than `files`.
        if (!file.is_object()) {
            continue;
        }
        AnswerJson entry = AnswerJson::object();
        for (const auto& [from, to] :
             {std::pair{"type", "componentType"}, std::pair{"fullName", "fullName"},
              std::pair{"filePath", "fileName"}}) {
            // Values are copied as they are; a missing member stays absent, and a non-string value
            // later reads as unusable.
            if (const auto found = file.find(from); found != file.end()) {
                entry[to] = *found;
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace wrenfold
