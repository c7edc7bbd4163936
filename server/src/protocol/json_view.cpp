/*
 * Implements each reader of JsonView twice: once against a parsed tree node when `tree_` is set,
 * and once against the raw text of a single value by using the `json_text` helpers. On the text
 * side, the kind of a value is judged from its first character alone. That is enough because the
 * text was accepted as JSON before any view was made of it. `member` and `elements` return new
 * views that point into the same tree or the same text, so every view derived from a request
 * depends on that request's storage staying alive.
 */
#include "protocol/json_view.h"

#include "protocol/json_text.h"

namespace wrenfold {
namespace {

// A static node, so the views that `null()` returns point at storage that outlives every one of
// them.
const Json kNull;

} // namespace

JsonView JsonView::of_text(std::string_view value_text) {
    JsonView view;
    view.text_ = value_text;
    return view;
}

JsonView JsonView::null() {
    return JsonView(kNull);
}

bool JsonView::is_null() const {
    // In accepted JSON text, only `null` begins with 'n'. An empty view gives '\0' from
    // `first_char`, so it counts as no kind of value.
    return tree_ != nullptr ? tree_->is_null() : first_char() == 'n';
}

bool JsonView::is_boolean() const {
    return tree_ != nullptr ? tree_->is_boolean() : first_char() == 't' || first_char() == 'f';
}

bool JsonView::is_number() const {
    const char c = first_char();
    // In JSON, a number can only begin with a minus sign or a digit; a leading '+' or '.' is not
    // valid JSON.
    return tree_ != nullptr ? tree_->is_number() : c == '-' || (c >= '0' && c <= '9');
}

bool JsonView::is_string() const {
    return tree_ != nullptr ? tree_->is_string() : first_char() == '"';
}

bool JsonView::is_array() const {
    return tree_ != nullptr ? tree_->is_array() : first_char() == '[';
}

bool JsonView::is_object() const {
    return tree_ != nullptr ? tree_->is_object() : first_char() == '{';
}

bool JsonView::is_true() const {
    // On the text side, 't' can only begin `true`, so a string such as "true" (which begins with a
    // quote) reads as false.
    return tree_ != nullptr ? tree_->is_boolean() && tree_->get<bool>() : first_char() == 't';
}

// A tree may store an integer as signed or unsigned. For example, a signed -1 gives none, while a
// signed 7 is cast to 7.
std::optional<std::uint64_t> JsonView::non_negative_integer() const {
    if (tree_ == nullptr) {
        return is_number() ? json_non_negative_integer(text_) : std::nullopt;
    }
    if (!tree_->is_number_integer()) {
        return std::nullopt;
    }
    if (tree_->is_number_unsigned()) {
        return tree_->get<std::uint64_t>();
    }
    const auto signed_value = tree_->get<std::int64_t>();
    if (signed_value < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(signed_value);
}

std::optional<std::string> JsonView::string() const {
    if (!is_string()) {
        return std::nullopt;
    }
    if (tree_ != nullptr) {
        return tree_->get_ref<const std::string&>();
    }
    // Not a conditional expression: that would copy the decoded text once more on its way out.
    return json_string_value(text_);
}

// On the text side, the comparison runs against the encoded text, so no decoded copy is built.
bool JsonView::string_equals(std::string_view text) const {
    if (!is_string()) {
        return false;
    }
    return tree_ != nullptr ? tree_->get_ref<const std::string&>() == text
                            : json_string_equals(text_, text);
}

std::optional<JsonView> JsonView::member(std::string_view name) const {
    if (!is_object()) {
        return std::nullopt;
    }
    if (tree_ != nullptr) {
        const auto found = tree_->find(name);
        return found == tree_->end() ? std::nullopt : std::optional<JsonView>(JsonView(*found));
    }
    // The view returned here covers only the member's value text, inside the same request text.
    const auto found = json_member(text_, name);
    return found ? std::optional<JsonView>(of_text(*found)) : std::nullopt;
}

// On the text side, at most the first element or member is read, so the answer never costs a full
// walk.
bool JsonView::empty() const {
    if (tree_ != nullptr) {
        return tree_->empty();
    }
    if (is_array()) {
        return !JsonElements(text_).next().has_value();
    }
    std::string_view key;
    std::string_view value;
    return !JsonMembers(text_).next(key, value);
}

std::size_t JsonView::size() const {
    if (!is_array()) {
        return 0;
    }
    if (tree_ != nullptr) {
        return tree_->size();
    }
    std::size_t count = 0;
    // The text holds no count, so each element is stepped over once; the cost grows with the
    // length of the array text.
    for (JsonElements elements(text_); elements.next(); ++count) {
    }
    return count;
}

JsonView::Elements JsonView::elements() const {
    Elements elements;
    // For any other value, the cursor holds neither a tree nor a text, so its first `next` returns
    // none.
    if (!is_array()) {
        return elements;
    }
    if (tree_ != nullptr) {
        elements.tree_ = tree_;
    } else {
        elements.text_.emplace(text_);
    }
    return elements;
}

std::optional<JsonView> JsonView::Elements::next() {
    if (tree_ != nullptr) {
        if (index_ >= tree_->size()) {
            return std::nullopt;
        }
        // The index advances after the read, so each element is handed out once and in order.
        return JsonView((*tree_)[index_++]);
    }
    if (!text_) {
        return std::nullopt;
    }
    const auto element = text_->next();
    return element ? std::optional<JsonView>(of_text(*element)) : std::nullopt;
}

} // namespace wrenfold
