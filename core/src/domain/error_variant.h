// The shape every error of a closed set of causes shares: one value of a few alternative records,
// with a `Kind` enumerator per alternative so that callers can switch on the cause. An error type
// derives from it, names its `Kind` enumeration and writes its own `text()`.
#pragma once

#include <concepts>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

namespace wrenfold {

// `KindEnum` lists one enumerator per alternative, in the same order, ending with `kLast`; the
// enumerator of the value held is its index in `Alternatives`.
template <class KindEnum, KindEnum kLast, class... Alternatives> class ErrorVariant {
    static_assert(static_cast<std::size_t>(kLast) + 1 == sizeof...(Alternatives),
                  "one Kind enumerator per alternative");

public:
    using Kind = KindEnum;
    using Value = std::variant<Alternatives...>;

    // Implicit, so that a function returning the error can return one of its alternatives.
    template <class T>
    requires(std::same_as<std::remove_cvref_t<T>, Alternatives> || ...) ErrorVariant(T&& value)
        : value_(std::forward<T>(value)) {}

    Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
    const Value& value() const noexcept { return value_; }
    template <class T> const T* get() const noexcept { return std::get_if<T>(&value_); }

protected:
    Value value_;
};

} // namespace wrenfold
