// The local time zone's distance from UTC, read afresh at every call so that a zone or daylight
// saving change during a run shows in the next record. Used by the session log's `localTime`.
#pragma once

#include <cstdint>
#include <optional>

namespace wrenfold::platform {

// Offset of local time from UTC in milliseconds (east positive) at the given instant; none when
// the system cannot tell.
std::optional<std::int64_t> utc_offset_ms_at(std::int64_t unix_ms);

} // namespace wrenfold::platform
