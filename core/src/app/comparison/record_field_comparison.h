// Whether two orgs agree on how Revenue Cloud records are matched by key: the external-key
// fields of the record objects, compared object by object. The application object runs it for
// the workflow's record-field check of the selected pair of orgs.
#pragma once

#include <set>
#include <string>

#include "app/app_service.h"
#include "cli/field_listing.h"

namespace wrenfold {

// The record objects matched by an external key (every registry object without a natural key),
// in byte order of their names.
std::set<std::string> external_key_record_objects();

// The verdict of two external-key catalogues over `objects`, in their order: an object missing
// from either catalogue (names matched regardless of ASCII case) is skipped; the external-ID
// field on one side only means the orgs differ; on both sides the object agrees; on neither, the
// object agrees when one of the target's key fields is also a key field of the source's.
RecordFieldPresence compare_external_key_catalogues(const std::set<std::string>& objects,
                                                    const ExternalKeyFieldListing& source,
                                                    const ExternalKeyFieldListing& target);

} // namespace wrenfold
