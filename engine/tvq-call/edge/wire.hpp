#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "tvq-call/edge/capacity.hpp"
#include "tvq-call/stage.hpp"

namespace tvq::call {

/// The first byte of every edge frame; one JSON object follows.
inline constexpr std::uint8_t edge_frame_type = 0x09;

/// The control messages of the edge tree. Media does not travel in them.
namespace edge_message {

/// A joiner asks for a slot.
struct Hello {
  /// Base64 of the sender's X25519 key.
  std::string public_key;
  bool low = false;
  /// The number of this dial within its join, from 1.
  std::uint32_t hop = 0;
  bool failover = false;

  bool operator==(const Hello&) const = default;
};

/// A parent grants a slot, with all that a viewer needs.
struct Welcome {
  std::string public_key;
  bool low = false;
  bool audio = false;
  /// The sender's ancestors, nearest first.
  PeerNames up;
  PeerNames standbys;
  std::optional<StageCard> card;
  std::optional<Chain> chain;
  /// A sealed key bundle.
  std::string keys;

  bool operator==(const Welcome&) const = default;
};

/// No room here; try these.
struct Redirect {
  PeerNames to;

  bool operator==(const Redirect&) const = default;
};

struct Keys {
  std::string keys;

  bool operator==(const Keys&) const = default;
};

struct Card {
  StageCard card;
  std::optional<Chain> chain;

  bool operator==(const Card&) const = default;
};

/// The parent's ancestors changed.
struct Up {
  PeerNames up;
  PeerNames standbys;

  bool operator==(const Up&) const = default;
};

/// A child is alive; the fields are those of `EdgeChild`.
struct Beat {
  std::uint32_t spare = 0;
  bool lo = false;

  bool operator==(const Beat&) const = default;
};

struct Bye {
  bool operator==(const Bye&) const = default;
};

}  // namespace edge_message

using EdgeMessage = std::variant<edge_message::Hello, edge_message::Welcome, edge_message::Redirect, edge_message::Keys,
                                 edge_message::Card, edge_message::Up, edge_message::Beat, edge_message::Bye>;

[[nodiscard]] Bytes encode_edge_message(const EdgeMessage& message);

/// Nothing for a frame that is malformed or longer than `max_size`. Malformed optional members read as absent.
[[nodiscard]] std::optional<EdgeMessage> decode_edge_message(ByteView frame, std::size_t max_size);

}  // namespace tvq::call
