#pragma once

#include "tvq/foundation/crypto/curve.hpp"
#include "tvq/foundation/random.hpp"

// The records of a broadcast channel. Their decoders ignore whatever follows the last field.
namespace tvq {

using ChannelId = FixedBytes<16, struct ChannelIdTag>;
using PostId = FixedBytes<16, struct PostIdTag>;

/// The channel itself, as it is stored and shared: whoever holds this can read the posts.
struct ChannelInvite {
  static constexpr std::size_t max_name_bytes = 200;

  std::string name;
  ChannelId id;
  /// Signs the admin lists, and is always an admin.
  IdentityKey owner;
  Secret<32> secret;

  [[nodiscard]] SecretBytes encode() const;
  [[nodiscard]] static std::optional<ChannelInvite> decode(ByteView bytes);

  friend bool operator==(const ChannelInvite&, const ChannelInvite&) = default;
};

/// Who may post besides the owner. A subscriber starts with an unsigned, empty list of version 0.
struct AdminList {
  static constexpr std::size_t max_admins = 64;

  std::vector<IdentityKey> admins;
  ChannelId channel;
  std::uint64_t version = 0;
  Signature signature;

  /// Nothing for more than `max_admins`.
  [[nodiscard]] static std::optional<AdminList> sign(const crypto::SigningKey& owner, const ChannelId& channel,
                                                     std::uint64_t version, std::vector<IdentityKey> admins);
  [[nodiscard]] Bytes signing_input() const;
  [[nodiscard]] bool verify(const IdentityKey& owner) const;

  [[nodiscard]] Bytes encode() const;
  [[nodiscard]] static std::optional<AdminList> decode(ByteView bytes);

  friend bool operator==(const AdminList&, const AdminList&) = default;
};

/// Signed over its sealed body, so that anybody can check and pass on a post without reading it.
struct ChannelPost {
  static constexpr std::size_t max_body = 65'536;

  /// Sealed, with its tag.
  Bytes body;
  ChannelId channel;
  IdentityKey author;
  /// By the author's clock.
  std::uint64_t time_ms = 0;
  std::uint64_t nonce = 0;
  Signature signature;

  /// Nothing when the sealed body would exceed `max_body`.
  [[nodiscard]] static std::optional<ChannelPost> seal(const ChannelInvite& channel, const crypto::SigningKey& author,
                                                       std::uint64_t time_ms, ByteInput plaintext,
                                                       RandomSource& random);
  [[nodiscard]] std::optional<Bytes> decrypt_body(const Secret<32>& channel_secret) const;

  [[nodiscard]] Bytes signing_input() const;
  [[nodiscard]] bool verify() const;
  [[nodiscard]] PostId id() const;

  [[nodiscard]] Bytes encode() const;
  [[nodiscard]] static std::optional<ChannelPost> decode(ByteView bytes);

  friend bool operator==(const ChannelPost&, const ChannelPost&) = default;
};

}  // namespace tvq
