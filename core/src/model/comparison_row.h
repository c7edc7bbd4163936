// One compared component as the comparison produces it: its change, differences, verdict,
// required-by note, and the source side's document it was compared by. The review screen, the
// component paths, the permission rules, the body edits and the deploy read these rows; only the
// comparison builds them.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/component_paths.h"
#include "metadata_types/metadata_type.h"
#include "model/attribute_difference.h"
#include "model/document_record.h"

namespace wrenfold {

enum class RowChange : std::uint8_t { Add = 0, Update = 1, NoChange = 2 };

// What a deployment of the row carries.
enum class DeployScope : std::uint8_t {
    Full = 0,
    TrackingOnly = 1,
    PermissionsOnly = 2,
    Records = 3,
};

// The source document a row carries. Documents can be megabytes and the rows are copied on
// every publication of the review screen and again for each deploy, so copies of a row share
// one immutable document; changing it (a body edit, a renamed layout element) replaces the
// shared document with a changed copy and leaves every other row as it was.
class RowDocument {
public:
    // An empty document (no name, CustomField).
    RowDocument();
    // Implicit: a row takes a document as the reader returned it.
    RowDocument(ComponentDocument document);
    // A document that carries only the component's identity: rows with nothing to read (record
    // rows, permission rows of standard objects).
    static RowDocument for_key(ComponentKey key);
    // The document `whole` under another name, without a copy of its text: the element rows of
    // one layout all carry that layout, and a copy each would cost the layout's size per changed
    // element. `operator->` gives the row's own name, type, path and properties with an empty
    // text; `text()` gives the shared text.
    static RowDocument named_view(std::shared_ptr<const ComponentDocument> whole, std::string name);

    const ComponentDocument& operator*() const { return *document_; }
    const ComponentDocument* operator->() const { return document_.get(); }
    // The document's text, also for a named view.
    const std::string& text() const { return shared_ ? shared_->text : document_->text; }
    // Whether a body edit would replace this document as a whole at a safe path; judged once
    // when the document is made or changed, since the review screen asks it of every row on
    // every publication.
    bool has_whole_document_path() const { return whole_document_path_; }

    // Replaces the shared document by a copy changed by `change(ComponentDocument&)`. A named view
    // becomes a document of its own, its text copied, before the change.
    template <class Change> void modify(Change&& change) {
        std::shared_ptr<ComponentDocument> copy;
        if (shared_) {
            copy = std::make_shared<ComponentDocument>(*shared_);
            copy->name = document_->name;
            shared_.reset();
        } else {
            copy = std::make_shared<ComponentDocument>(*document_);
        }
        std::forward<Change>(change)(*copy);
        document_ = std::move(copy);
        judge_document_path();
    }

    friend bool operator==(const RowDocument& left, const RowDocument& right);

private:
    void judge_document_path();

    std::shared_ptr<const ComponentDocument> document_;
    // The document a named view shows under its own name; none otherwise.
    std::shared_ptr<const ComponentDocument> shared_;
    bool whole_document_path_ = false;
};

// Never carries a `DataRecord` type. Rows are identified by the key of their document.
struct ComparisonRow {
    // Bundle files that differ; present only when one count is not zero.
    std::optional<FileChangeCounts> file_changes;
    RowDocument component;
    // The compared properties whose values differ, in the type's order.
    std::vector<AttributeDifference> attribute_differences;
    std::optional<std::string> block_reason; // the verdict text of a row that is not deployable
    // Of an UPDATE row a deploy into a git branch writes without some of its files (the
    // branch's .forceignore leaves them out): the note naming each.
    std::optional<std::string> unwritten_files;
    // The component whose dependency pulled this row in; none for rows the user selected.
    std::optional<std::string> required_by;
    bool deployable = false;
    bool body_changed = false;
    // Types compared by their whole document text: that text differs.
    bool definition_changed = false;
    bool edited = false;
    RowChange change = RowChange::NoChange;
    DeployScope scope = DeployScope::Full;

    const std::string& name() const { return component->name; }
    MetadataType metadata_type() const { return component->metadata_type; }
    ComponentKey key() const { return ComponentKey{component->metadata_type, component->name}; }
    // Whether the row's key is `key`, without copying the name.
    bool has_key(const ComponentKey& key) const {
        return component->metadata_type == key.metadata_type && component->name == key.name;
    }

    bool operator==(const ComparisonRow&) const = default;
};

// The document that a body edit of the row replaces as a whole.
std::expected<std::string, DocumentEditRefusal> editable_document_path(const ComparisonRow& row);

// The `editable` flag of a row on the review screen.
bool is_document_editable(const ComparisonRow& row);

} // namespace wrenfold
