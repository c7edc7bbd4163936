#include "protocol/json_codec.h"

#include <fmt/format.h>

namespace wrenfold {
namespace {

struct NestingTooDeep {};

} // namespace

std::expected<Json, std::string> parse_json_text(std::string_view text) {
    // The callback sees each container start with the number of containers around it; throwing
    // stops the (iterative) parser at once instead of building a deeper document.
    const Json::parser_callback_t limit_depth = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth >= kMaxJsonNesting - 1) {
            throw NestingTooDeep{};
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), limit_depth, /*allow_exceptions=*/true,
                           /*ignore_comments=*/false);
    } catch (const NestingTooDeep&) {
        return std::unexpected(
            fmt::format("arrays or objects are nested {} or more levels deep", kMaxJsonNesting));
    } catch (const Json::exception& error) { // parse errors, and number overflow (out_of_range)
        return std::unexpected(std::string(error.what()));
    }
}

std::string to_compact_json(const Json& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

} // namespace wrenfold
