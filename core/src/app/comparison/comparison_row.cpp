/*
 * RowDocument holds its component document behind a shared pointer to const, so copies share one
 * document, and every default-constructed row shares one process-wide empty document. named_view
 * gives a row its own document under a new name while keeping the whole document in shared_. Every
 * constructor records through judge_document_path whether the type and name have a whole-document
 * path. Equality takes a pointer-identity shortcut and otherwise compares member by member,
 * including the text.
 */
#include "app/comparison/comparison_row.h"

#include "domain/component_paths.h"

namespace wrenfold {
namespace {

// A function-local static, initialised once, even when first reached from several threads at the
// same time.
const std::shared_ptr<const ComponentDocument>& empty_document() {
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

// Reads the type and name from document_, so it must run after document_ is set, as both
// constructors do.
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

// Copies the whole document's members under `name`, except its text. shared_ is set only after the
// view is constructed, and `whole` is read before it is moved into shared_.
RowDocument RowDocument::named_view(std::shared_ptr<const ComponentDocument> whole,
                                    std::string name) {
    ComponentDocument own;
    own.name = std::move(name);
    own.metadata_type = whole->metadata_type;
    own.properties = whole->properties;
    own.path = whole->path;
    own.code_file = whole->code_file;
    own.bundle_files = whole->bundle_files;
    own.required = whole->required;
    RowDocument view(std::move(own));
    view.shared_ = std::move(whole);
    return view;
}

// Rows that share both pointers are equal without looking further. Otherwise the members and
// text() are compared, so a named view can equal the whole document it stands for.
bool operator==(const RowDocument& left, const RowDocument& right) {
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

} // namespace wrenfold
