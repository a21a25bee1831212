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

/// Appends, first dropping the oldest entries so that the queue never holds more than `limit`.
template <class T>
void push_bounded(std::deque<T>& queue, T item, std::size_t limit) {
  while (!queue.empty() && queue.size() >= limit) queue.pop_front();
  queue.push_back(std::move(item));
}

}  // namespace tvq
