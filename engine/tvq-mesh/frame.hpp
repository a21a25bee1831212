#pragma once

#include <variant>

#include "tvq-mesh/ids.hpp"

// Everything that crosses a link: a u32 length, a kind byte and a body.
namespace tvq::mesh {

/// The most that a frame's length field may say.
constexpr std::size_t max_frame_length = 65'536;

namespace frame {

struct Ack {
  BundleId bundle;
  AckToken token;

  friend bool operator==(const Ack&, const Ack&) = default;
};

/// What a node wants, has and knows to be delivered. Longer lists are cut, both when written and when read.
struct Summary {
  static constexpr std::size_t max_wanted = 256;
  static constexpr std::size_t max_held = 1024;
  static constexpr std::size_t max_acks = 1024;

  NodeId node;
  std::vector<DestinationTag> wanted;
  std::vector<ContentId> held;
  std::vector<Ack> acks;

  friend bool operator==(const Summary&, const Summary&) = default;
};

struct Bundle {
  Bytes encoded;

  friend bool operator==(const Bundle&, const Bundle&) = default;
};

/// Passed on at once to everybody in reach, and never stored.
struct Flood {
  std::uint8_t ttl = 0;
  Bytes data;

  friend bool operator==(const Flood&, const Flood&) = default;
};

struct Ping {
  std::uint64_t value = 0;

  friend bool operator==(const Ping&, const Ping&) = default;
};

struct Pong {
  std::uint64_t value = 0;

  friend bool operator==(const Pong&, const Pong&) = default;
};

/// For the neighbour alone.
struct Local {
  static constexpr std::size_t max_size = 40'960;

  Bytes data;

  friend bool operator==(const Local&, const Local&) = default;
};

}  // namespace frame

/// The alternatives stand in the order of their kind bytes, from 1.
struct MeshFrame
    : std::variant<frame::Summary, frame::Bundle, frame::Ack, frame::Flood, frame::Ping, frame::Pong, frame::Local> {
  using variant::variant;

  /// Reads what follows the length field.
  [[nodiscard]] static std::optional<MeshFrame> decode(ByteView bytes);
};

[[nodiscard]] Bytes encode_mesh_frame(const MeshFrame& frame);

/// Appends to a link's buffer and takes every complete frame out of it, skipping those that do not decode.
/// Nothing when the stream is corrupt.
[[nodiscard]] std::optional<std::vector<MeshFrame>> split_frames(Bytes& buffer, ByteView received);

}  // namespace tvq::mesh
