// How the records of one Revenue Cloud object are matched between a source org and a target org:
// by our own key field, by an external-ID field both orgs already have, or by the object's natural
// key. The bundle record survey decides it per bundle object; the org preparation uses the shared
// field rule for its own per-side decision. Pure computation over two describes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/object_describe.h"

namespace wrenfold {

enum class ObjectKeyKind : std::uint8_t { ForeignField = 0, OwnField = 1, NaturalKey = 2 };

struct ObjectKeyChoice {
    ObjectKeyKind kind = ObjectKeyKind::NaturalKey;
    // The key field for `ForeignField` and `OwnField`; empty for `NaturalKey`. Borrows from the
    // description or from the own field's constant.
    std::string_view field;

    bool operator==(const ObjectKeyChoice&) const = default;
};

// Among the fields that are custom external IDs in both descriptions under one API name (our own
// key field excluded), the smallest name in byte order. A field keys records only when it holds
// text long enough for a key derived from an Id: type "string" and length of at least 18 in both
// orgs; a numeric or short external ID would refuse the keys and break the look-ups.
std::optional<std::string_view> shared_external_id_field(const SObjectDescription& source,
                                                         const SObjectDescription& target);

// First match wins: a registry kind keyed by a list of natural-key fields (named by either side),
// our own key field in either org, the shared external-ID field, else the natural key.
ObjectKeyChoice choose_object_key(const SObjectDescription& source,
                                  const SObjectDescription& target);

} // namespace wrenfold
