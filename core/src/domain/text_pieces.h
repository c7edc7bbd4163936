// A text written out in pieces while it is produced, so that a file of millions of names is
// never held whole: the producer appends to `text()` and, where a piece may end, calls
// `hand_on_when_full()`; a piece goes to `write` once it holds `piece_bytes` or more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace wrenfold {

class TextPieces {
public:
    // `write` answers false once it failed.
    TextPieces(const std::function<bool(std::string_view)>& write, std::size_t piece_bytes)
        : write_(write), piece_bytes_(piece_bytes) {}

    std::string& text() { return text_; }
    // The bytes produced so far, handed on or not.
    std::uint64_t size() const { return handed_on_ + text_.size(); }
    // Hands the text on when it makes a piece; false once a write failed.
    bool hand_on_when_full() { return text_.size() < piece_bytes_ || hand_on(); }
    // Hands on what the text holds (the last piece); false when the write failed.
    bool hand_on() {
        if (!write_(text_)) {
            return false;
        }
        handed_on_ += text_.size();
        text_.clear();
        return true;
    }

private:
    const std::function<bool(std::string_view)>& write_;
    std::size_t piece_bytes_;
    std::string text_;
    std::uint64_t handed_on_ = 0;
};

} // namespace wrenfold
