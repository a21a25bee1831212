#pragma once

#include <deque>
#include <optional>

namespace tvq {

/// Removes and returns the oldest entry, if there is one.
template <class T>
[[nodiscard]] std::optional<T> take_front(std::deque<T>& queue) {
  if (queue.empty()) return std::nullopt;
  std::optional<T> oldest{std::move(queue.front())};
  queue.pop_front();
  return oldest;
}

}  // namespace tvq
