#pragma once

#include "tvq/foundation/address.hpp"
#include "tvq/foundation/json.hpp"

// How ids, addresses and absent values are written in results and events.
namespace tvq::ffi {

/// `write(value)`, or null.
template <class T, class Write = std::identity>
[[nodiscard]] Json or_null(const std::optional<T>& value, Write write = {}) {
  return value ? Json(std::invoke(write, *value)) : Json(nullptr);
}

/// `write(item)` for each item; an array even when there is none.
template <class Range, class Write>
[[nodiscard]] Json array_of(const Range& items, Write write) {
  Json array = Json::array();
  for (const auto& item : items) array.push_back(std::invoke(write, item));
  return array;
}

template <class Id>
[[nodiscard]] Json hex_or_null(const std::optional<Id>& id) {
  return or_null(id, &Id::hex);
}

template <class Range>
[[nodiscard]] Json hex_array(const Range& ids) {
  return array_of(ids, &Range::value_type::hex);
}

[[nodiscard]] inline Json address_or_null(const std::optional<SocketAddress>& address) {
  return or_null(address, &SocketAddress::to_string);
}

[[nodiscard]] inline Json address_array(std::span<const SocketAddress> addresses) {
  return array_of(addresses, &SocketAddress::to_string);
}

}  // namespace tvq::ffi
