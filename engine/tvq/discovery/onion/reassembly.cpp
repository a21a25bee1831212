#include "tvq/discovery/onion/reassembly.hpp"

namespace tvq::onion {

std::vector<Fragment> Fragment::split(const Id& id, ByteView message) {
  if (message.size() > max_count * max_data) return {};
  const auto count = static_cast<std::uint8_t>(std::max<std::size_t>((message.size() + max_data - 1) / max_data, 1));
  std::vector<Fragment> fragments;
  for (std::uint8_t index = 0; index < count; ++index) {
    const ByteView rest = message.subspan(index * max_data);
    fragments.push_back({id, index, count, rest.first(std::min(rest.size(), max_data))});
  }
  return fragments;
}

Bytes Fragment::encode() const { return WireWriter{}.raw(message).u8(index).u8(count).raw(data).take(); }

std::optional<Fragment> Fragment::decode(ByteView bytes) {
  WireReader in{bytes};
  TVQ_TRY(id, in.fixed<Id>());
  TVQ_TRY(index, in.u8());
  TVQ_TRY(count, in.u8());
  if (index >= count || count > max_count) return std::nullopt;
  return Fragment{id, index, count, in.rest()};
}

bool Reassembly::admit(Instant now, const Key& key, std::uint8_t count) {
  std::size_t from_sender = 0;
  for (auto at = partial_.lower_bound({key.first, {}}); at != partial_.end() && at->first.first == key.first; ++at) {
    ++from_sender;
  }
  if (from_sender >= max_partial_per_sender) return false;
  if (partial_.size() >= max_partial) partial_.erase(*expiries_.pop_due(Instant::max()));
  partial_[key].count = count;
  expiries_.set(key, now + lifetime);
  return true;
}

std::optional<OpenedEnvelope> Reassembly::add(Instant now, const OpenedEnvelope& envelope) {
  while (const auto expired = expiries_.pop_due(now)) partial_.erase(*expired);

  TVQ_TRY(fragment, Fragment::decode(envelope.message));
  const Key key{envelope.sender, fragment.message};
  if (completed_.contains(key) || (!partial_.contains(key) && !admit(now, key, fragment.count))) return std::nullopt;

  PartialMessage& partial = partial_.at(key);
  if (partial.count != fragment.count) return std::nullopt;
  partial.fragments[fragment.index] = to_bytes(fragment.data);
  if (envelope.surb) partial.surb = envelope.surb;
  if (partial.fragments.size() < partial.count) return std::nullopt;

  OpenedEnvelope whole{envelope.sender, {}, partial.surb};
  for (const auto& [index, data] : partial.fragments) append(whole.message, data);
  partial_.erase(key);
  expiries_.erase(key);
  completed_.insert(key);
  return whole;
}

}  // namespace tvq::onion
