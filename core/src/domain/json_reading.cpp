#include "domain/json_reading.h"

namespace wrenfold {
namespace {

JsonReadFailure position_of(std::string_view text, std::size_t offset) {
    JsonReadFailure at;
    offset = std::min(offset, text.size());
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++at.line;
            at.column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++at.column;
        }
    }
    return at;
}

// The offset at which nesting first goes deeper than the limit, if it does.
std::optional<std::size_t> too_deep_at(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxCliJsonNesting) {
                return i;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

} // namespace

std::expected<nlohmann::ordered_json, JsonReadFailure> read_json_value(std::string_view text) {
    if (auto deep = too_deep_at(text)) {
        return std::unexpected(position_of(text, *deep));
    }
    try {
        return nlohmann::ordered_json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& error) {
        // `byte` counts from 1 and points just past the offending character.
        return std::unexpected(position_of(text, error.byte > 0 ? error.byte - 1 : 0));
    }
}

} // namespace wrenfold
