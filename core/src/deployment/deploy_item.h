// One item that the metadata step of a deploy sends: a whole component, one element of a page
// layout (merged into the target's layout before it travels), or a field whose only change is
// its history tracking (merged into the target's field document). The deploy orchestration
// matches items against each other with `deploy_item_eq`.
#pragma once

#include <string>
#include <variant>

#include "domain/field_key.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold {

// A component that travels as its own document.
struct DeployComponentItem {
    ComponentKey key;
    friend bool operator==(const DeployComponentItem&, const DeployComponentItem&) = default;
};

// One field item or related list of a layout: the layout's name, and the element as the
// selection names it after the "::" ("field:Amount__c", "relatedList:Contacts").
struct DeployLayoutElementItem {
    std::string layout_name;
    std::string element;
    friend bool operator==(const DeployLayoutElementItem&,
                           const DeployLayoutElementItem&) = default;
};

// A custom field that travels only for its history tracking.
struct DeployTrackingFieldItem {
    FieldKey field;
    friend bool operator==(const DeployTrackingFieldItem&,
                           const DeployTrackingFieldItem&) = default;
};

using DeployItem =
    std::variant<DeployComponentItem, DeployLayoutElementItem, DeployTrackingFieldItem>;

// Same variant and the same name bytes; for layout elements and tracking fields also the same
// second text (the element, the field). A whole component's metadata type is part of its name:
// a class and a page that share a name are different items.
bool deploy_item_eq(const DeployItem& a, const DeployItem& b);

} // namespace wrenfold
