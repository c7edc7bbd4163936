/*
 * Builds and compares the shared documents that comparison rows carry, and decides whether a body
 * edit may replace a row's document whole. Each RowDocument judges its whole-document path when it
 * is built or modified, so is_document_editable only reads row flags and that stored answer.
 * editable_document_path instead recomputes the path, to return it or a refusal.
 */
#include "model/comparison_row.h"

#include "domain/component_paths.h"

namespace wrenfold {
namespace {

bool row_deploys_its_whole_document(const ComparisonRow& row) {
    return row.deployable && row.change != RowChange::NoChange && row.scope == DeployScope::Full;
}

const std::shared_ptr<const ComponentDocument>& empty_document() {
    // Every default-made document shares this one empty document, so an empty row costs no
    // allocation.
    static const auto empty = std::make_shared<const ComponentDocument>();
    return empty;
}

} // namespace

RowDocument::RowDocument() : document_(empty_document()) {
    judge_document_path();
}

RowDocument::RowDocument(ComponentDocument document)
    : document_(std::make_shared<const ComponentDocument>(std::move(document))) {
    judge_document_path();
}

void RowDocument::judge_document_path() {
    whole_document_path_ =
        wrenfold::has_whole_document_path(document_->metadata_type, document_->name);
}

RowDocument RowDocument::for_key(ComponentKey key) {
    ComponentDocument document;
    document.name = std::move(key.name);
    document.metadata_type = key.metadata_type;
    return RowDocument(std::move(document));
}

RowDocument RowDocument::named_view(std::shared_ptr<const ComponentDocument> whole,
                                    std::string name) {
    ComponentDocument own;
    own.name = std::move(name);
    own.metadata_type = whole->metadata_type;
    // Every member but the text is copied. The view's own text stays empty, and text() reads the
    // text from the shared document.
    own.properties = whole->properties;
    own.path = whole->path;
    own.code_file = whole->code_file;
    own.bundle_files = whole->bundle_files;
    own.required = whole->required;
    RowDocument view(std::move(own));
    view.shared_ = std::move(whole);
    return view;
}

bool operator==(const RowDocument& left, const RowDocument& right) {
    // The same document and the same shared text are equal without comparing contents.
    if (left.document_ == right.document_ && left.shared_ == right.shared_) {
        return true;
    }
    // Equal as documents: a named view equals the document it stands for. Every member but the
    // text is the row's own.
    const ComponentDocument& a = *left.document_;
    const ComponentDocument& b = *right.document_;
    return a.name == b.name && a.metadata_type == b.metadata_type && a.properties == b.properties &&
           a.path == b.path && a.code_file == b.code_file && a.bundle_files == b.bundle_files &&
           a.required == b.required && left.text() == right.text();
}

std::expected<std::string, DocumentEditRefusal> editable_document_path(const ComparisonRow& row) {
    auto path = whole_document_path(row.metadata_type(), row.name());
    // A type or name with no whole-document path is refused as such before the row's flags are
    // looked at; any other path error comes back only after the deployability check.
    if (!path && path.error() == DocumentEditRefusal::NotWholeDocument) {
        return path;
    }
    if (!row_deploys_its_whole_document(row)) {
        return std::unexpected(DocumentEditRefusal::NotDeployable);
    }
    return path;
}

bool is_document_editable(const ComparisonRow& row) {
    // Asked for every row on every publication of the review screen: the row flags, and the path
    // judged once when the row's document was made.
    return row_deploys_its_whole_document(row) && row.component.has_whole_document_path();
}

} // namespace wrenfold
