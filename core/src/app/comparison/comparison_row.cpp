#include "app/comparison/comparison_row.h"

namespace wrenfold {
namespace {

const std::shared_ptr<const ComponentDocument>& empty_document() {
    static const auto empty = std::make_shared<const ComponentDocument>();
    return empty;
}

} // namespace

RowDocument::RowDocument() : document_(empty_document()) {}

RowDocument::RowDocument(ComponentDocument document)
    : document_(std::make_shared<const ComponentDocument>(std::move(document))) {}

RowDocument RowDocument::for_key(ComponentKey key) {
    ComponentDocument document;
    document.name = std::move(key.name);
    document.metadata_type = key.metadata_type;
    return RowDocument(std::move(document));
}

} // namespace wrenfold
