/*
 * Holds the rules shared by the code that writes permission container files: a name check over
 * UTF-8 code points and a namespaced-name pattern, the deploy component key of a container, and
 * the failure and operating-system error texts. A name must pass the check before it becomes a
 * file name.
 */
#include "deployment/permission_transfer/permission_batch.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "abort.h"
#include "domain/unicode_text.h"
#include "platform/folder_handle.h"

namespace wrenfold {
namespace {

// Applied by first_characters after the label and the detail are joined.
constexpr std::size_t kPermissionMessageLimit = 2000;
constexpr std::string_view kForbiddenCharacters = "/\\<>:\"|?*";

// A name with a namespace prefix: "ns__Anything".
const RE2& namespaced_container_pattern() {
    // Compiled once, on the first call, and then kept. It needs a letter, then letters, digits or
    // underscores, then "__" and at least one more character, so "ns__Thing" matches and "__Thing"
    // does not.
    static const RE2* pattern = [] {
        auto* compiled = new RE2(R"(^[A-Za-z][A-Za-z0-9_]*__.+$)");
        check_invariant(compiled->ok(), "namespaced container pattern is valid");
        return compiled;
    }();
    return *pattern;
}

// Only validly decoded code points are tested, so "a/b" and "a?b" are refused while a non-ASCII
// letter passes.
bool has_refused_character(std::string_view name) {
    for (std::size_t at = 0; at < name.size();) {
        const DecodedChar decoded = decode_utf8_at(name, at);
        if (decoded.valid && is_control_character(decoded.code_point)) {
            return true;
        }
        if (decoded.valid && decoded.code_point < 0x80 &&
            kForbiddenCharacters.find(static_cast<char>(decoded.code_point)) !=
                std::string_view::npos) {
            return true;
        }
        at += decoded.length;
    }
    return false;
}

} // namespace

// " Admin", ".." and "ns__Admin" are refused, while "Admin" gives none. Every refusal carries the
// same word, so a caller cannot tell which rule failed.
std::optional<std::string> check_permission_container_name(std::string_view name) {
    const bool refused = is_blank(name) || trim_white_space(name) != name || name == "." ||
                         name == ".." || has_refused_character(name) ||
                         RE2::FullMatch(name, namespaced_container_pattern());
    if (refused) {
        return std::string(kIllegalArgument);
    }
    return std::nullopt;
}

std::pair<std::string, std::string> permission_key_to_component_key(const ContainerChoice& key) {
    return {key.kind == PermissionContainerKind::Profile ? "Profile" : "PermissionSet",
            key.api_name};
}

std::pair<std::string, std::string>
permission_key_to_component_key(const PackagedPermissionDocument& document) {
    return permission_key_to_component_key(document.container);
}

std::string permission_failure_message(std::string_view label, std::string_view detail) {
    // With label "L" and a blank detail, this gives "L Unexpected failure".
    const std::string text = fmt::format(
        "{} {}", label, is_blank(detail) ? std::string_view("Unexpected failure") : detail);
    return std::string(first_characters(text, kPermissionMessageLimit));
}

std::string permission_destination_parent_error() {
    return "Permission destination has no parent";
}

std::string permission_destination_error_text(const platform::OsError& error) {
    if (platform::is_already_exists(error)) {
        return "Permission container destination already exists in the package workspace";
    }
    return io_error_text(error);
}

std::string io_error_text(const platform::OsError& error) {
    // The "(os error N)" suffix is added only when the error carries a code.
    if (const auto code = error.code()) {
        return fmt::format("{} (os error {})", error.text(), *code);
    }
    return error.text();
}

} // namespace wrenfold
