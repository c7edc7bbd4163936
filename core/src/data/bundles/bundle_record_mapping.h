// The records of one product bundle, as the record collection gathered them, turned into the
// content of a product bundle document: which records become entries, the values they carry, the
// order they stand in, and how many records were left out. The bundle retrieval calls it once per
// bundle and side.
#pragma once

#include <optional>
#include <span>

#include "data/bundles/synthesis/bundle_record_collection.h"
#include "data/product_bundle_document.h"

namespace wrenfold::data {

// The field values of a record row: for each `compared` name of the first schema entry named
// `object`, the row's member of exactly that name through `record_value_text`; members that give
// no text are left out, and a name listed twice keeps the later value.
BundleFields bundle_record_fields(const Json& row, std::span<const SchemaObject> schema,
                                  std::string_view object);

// The document's content, or none when the set's product row has no "Name" text. Never fails: a
// record it cannot place is counted in `unresolved`.
std::optional<ProductBundleDocument> map_bundle_records(const BundleRecordSet& set,
                                                        std::span<const SchemaObject> schema);

} // namespace wrenfold::data
