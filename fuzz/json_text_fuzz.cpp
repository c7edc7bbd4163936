// Fuzzes the in-place JSON reader against the parser it stands in for: a text is accepted
// exactly when the parser accepts it, and once accepted its compact form, its members and its
// elements read from the text are those of the parsed tree.
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/json_codec.h"
#include "protocol/json_text.h"

namespace {

using namespace wrenfold;

[[noreturn]] void differ() {
    __builtin_trap();
}

std::string compact(std::string_view value_text) {
    std::string out;
    append_compact_json(out, value_text);
    return out;
}

// Every member and element of `value_text`, recursively, reads as the same value as in `tree`.
void compare(std::string_view value_text, const Json& tree) {
    if (compact(value_text) != to_compact_json(tree)) {
        differ();
    }
    if (tree.is_object()) {
        for (const auto& [name, member] : tree.items()) {
            const auto text = json_member(value_text, name);
            if (!text) {
                differ();
            }
            compare(*text, member);
        }
    } else if (tree.is_array()) {
        JsonElements elements(value_text);
        for (const Json& element : tree) {
            const auto text = elements.next();
            if (!text) {
                differ();
            }
            compare(*text, element);
        }
        if (elements.next()) {
            differ();
        }
    } else if (tree.is_string()) {
        if (json_string_value(value_text) != tree.get_ref<const std::string&>() ||
            !json_string_equals(value_text, tree.get_ref<const std::string&>())) {
            differ();
        }
    } else if (tree.is_number_integer() &&
               (tree.is_number_unsigned() || tree.get<std::int64_t>() == 0)) {
        if (json_non_negative_integer(value_text) != tree.get<std::uint64_t>()) {
            differ();
        }
    } else if (tree.is_number() && json_non_negative_integer(value_text).has_value()) {
        differ();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = parse_json_text(text);
    if (is_json_text(text) != parsed.has_value()) {
        differ();
    }
    if (parsed) {
        compare(json_text_value(text), *parsed);
    }
    return 0;
}
