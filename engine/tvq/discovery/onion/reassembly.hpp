#pragma once

#include "tvq-onion/sealed.hpp"
#include "tvq/foundation/ordered_index.hpp"
#include "tvq/foundation/recent_set.hpp"

namespace tvq::onion {

/// A piece of a message, as an envelope carries it.
struct Fragment {
  using Id = FixedBytes<8, struct FragmentIdTag>;

  static constexpr std::size_t header_size = Id::size() + 2;
  static constexpr std::size_t max_data = sealed::max_message_with_surb - header_size;
  static constexpr std::size_t max_count = 64;

  Id message;
  std::uint8_t index = 0;
  std::uint8_t count = 0;
  ByteView data;

  /// At least one, or none when the message is too long. They borrow its bytes.
  [[nodiscard]] static std::vector<Fragment> split(const Id& id, ByteView message);

  [[nodiscard]] Bytes encode() const;
  [[nodiscard]] static std::optional<Fragment> decode(ByteView bytes);
};

/// Puts messages together from fragments, which come in any order and over several paths.
class Reassembly {
 public:
  static constexpr std::size_t max_partial = 256;
  static constexpr std::size_t max_partial_per_sender = 16;
  /// Far longer than any path delays a fragment. Nothing is ever sent again under the same id.
  static constexpr Micros lifetime = 60s;

  /// The whole message, once, when this fragment completes it.
  [[nodiscard]] std::optional<OpenedEnvelope> add(Instant now, const OpenedEnvelope& envelope);

 private:
  using Key = std::pair<DhPublicKey, Fragment::Id>;

  struct PartialMessage {
    std::uint8_t count = 0;
    std::map<std::uint8_t, Bytes> fragments;
    std::optional<Surb> surb;
  };

  [[nodiscard]] bool admit(Instant now, const Key& key, std::uint8_t count);

  std::map<Key, PartialMessage> partial_;
  DeadlineQueue<Key> expiries_;
  RecentSet<Key> completed_{8192};
};

}  // namespace tvq::onion
