/*
 * Finds the per-user data folder from an injected environment lookup and gives repository folders
 * a display name. `base_folder` picks a base path by platform, using `set_variable` to reject
 * missing or blank variables, and `user_data_dir` adds the fixed folder name.
 * `repository_display_name` walks the path's components to the last ordinary name and falls back
 * to "repository".
 */
#include "domain/user_data_dir.h"

#include "domain/unicode_text.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

constexpr std::string_view kDataFolderName = "tarnwick";

// A missing or all-white-space value counts as unset; any other value is returned untrimmed. The
// test for blankness uses the Unicode set, so a lone no-break space is unset.
std::optional<std::string> set_variable(const EnvironmentSource& environment,
                                        const std::string& name) {
    auto value = environment(name);
    if (!value || is_blank(*value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::filesystem::path> base_folder(PlatformRules rules,
                                                 const EnvironmentSource& environment) {
    switch (rules) {
    case PlatformRules::Linux:
        // Only a value starting with '/' is used. A relative value, or " /xdg" with a leading
        // space, falls through to HOME.
        if (auto xdg = set_variable(environment, "XDG_DATA_HOME"); xdg && xdg->starts_with('/')) {
            return platform::path_from_text(*xdg);
        }
        if (auto home = set_variable(environment, "HOME")) {
            return platform::path_from_text(*home) / ".local" / "share";
        }
        return std::nullopt;
    case PlatformRules::MacOs:
        if (auto home = set_variable(environment, "HOME")) {
            return platform::path_from_text(*home) / "Library" / "Application Support";
        }
        return std::nullopt;
    case PlatformRules::Windows:
        if (auto app_data = set_variable(environment, "APPDATA")) {
            return platform::path_from_text(*app_data);
        }
        return std::nullopt;
    }
    // Reached only for an enum value outside the three enumerators.
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> user_data_dir(PlatformRules rules,
                                                   const EnvironmentSource& environment) {
    auto base = base_folder(rules, environment);
    if (!base) {
        return std::nullopt;
    }
    return *base / kDataFolderName;
}

std::string repository_display_name(const std::filesystem::path& path) {
    // The last ordinary component: a trailing separator or "." names the folder before it.
    std::optional<std::filesystem::path> last;
    // `relative_path` drops the root, so "/" yields no components. A trailing separator yields an
    // empty component, which is skipped.
    for (const auto& component : path.relative_path()) {
        if (component.empty() || component == ".") {
            continue;
        }
        last = component;
    }
    // ".." is not resolved to its parent folder, so "/home/u/repos/.." gives "repository".
    if (!last || *last == "..") {
        return "repository";
    }
    // Ill-formed bytes in the name become U+FFFD; an empty result still falls back to
    // "repository".
    auto text = decode_utf8_lossy(platform::path_text(*last));
    return text.empty() ? std::string("repository") : text;
}

} // namespace wrenfold
