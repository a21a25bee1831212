#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <utility>

namespace tvq {

/// Stops the process over a broken invariant. Never for anything that input can cause.
[[noreturn]] void fatal(std::string_view message);

namespace detail {

/// A failure on its way up: becomes the error of any fitting `std::expected`, or an empty `std::optional`.
template <class E>
struct Failure {
  E error;

  template <class T, class Other>
    requires std::is_constructible_v<Other, E>
  operator std::expected<T, Other>() && {
    return std::unexpected<Other>(std::in_place, std::move(error));
  }

  template <class T>
  operator std::optional<T>() && {
    return std::nullopt;
  }
};

template <class T, class E>
Failure<E> failure_of(std::expected<T, E>& result) {
  return {std::move(result.error())};
}

template <class T>
std::nullopt_t failure_of(std::optional<T>&) {
  return std::nullopt;
}

}  // namespace detail
}  // namespace tvq

/// Declares `name` as the value of an `expected` or `optional`, or returns `otherwise`.
#define TVQ_TRY_OR(name, otherwise, ...) \
  auto name##_tried = (__VA_ARGS__);     \
  if (!name##_tried) return otherwise;   \
  auto name = std::move(*name##_tried)

/// Declares `name` as the value of an `expected` or `optional`, or returns its failure.
#define TVQ_TRY(name, ...) TVQ_TRY_OR(name, ::tvq::detail::failure_of(name##_tried), __VA_ARGS__)

/// Assigns the value of an `expected` or `optional` to `target`, or returns its failure.
#define TVQ_ASSIGN(target, ...)         \
  do {                                  \
    TVQ_TRY(tvq_assigned, __VA_ARGS__); \
    (target) = std::move(tvq_assigned); \
  } while (false)

/// Returns the failure of an `expected` or `optional` whose value is of no interest.
#define TVQ_CHECK(...)                                                                                 \
  do {                                                                                                 \
    if (auto tvq_checked = (__VA_ARGS__); !tvq_checked) return ::tvq::detail::failure_of(tvq_checked); \
  } while (false)
