#pragma once

#include <deque>
#include <unordered_set>

#include "tvq/foundation/time.hpp"
#include "tvq/groups/channel_records.hpp"

namespace tvq {

/// What a channel makes of a post. Only `New` changes its state.
struct PostVerdict {
  enum class Kind : std::uint8_t {
    New,
    Duplicate,  ///< Seen already, or older than what is still kept.
    Forged,
    NotAdmin,
    WrongChannel,
  };

  Kind kind = Kind::New;
  /// Nothing when this device is no reader, or the body does not open.
  std::optional<Bytes> body;
  std::vector<IdentityKey> forward_to;
  /// The oldest post, which a full ring let go to make room for this one.
  std::optional<PostId> dropped;
};

/// The enumerator's name.
[[nodiscard]] std::string_view to_string(PostVerdict::Kind kind);

/// How much of others' posts a device passes on.
struct ChannelLimits {
  std::size_t fanout = 4;
  std::uint64_t daily_bytes = 33'554'432;
  std::uint32_t hourly_posts = 120;
};

/// All that one device keeps of one broadcast channel.
class ChannelState {
 public:
  static constexpr std::size_t max_kept_posts = 500;
  static constexpr std::size_t max_seen_ids = 20'000;

  struct KeptPost {
    PostId id;
    ChannelPost post;
  };

  struct Published {
    ChannelPost post;
    std::vector<IdentityKey> forward_to;
  };

  /// The admin list is taken on trust. Only a `reader` opens the bodies of posts.
  ChannelState(ChannelInvite channel, AdminList admins, bool reader, ChannelLimits limits = {});

  /// Keeps as much of the name as fits both 80 characters and an invite.
  [[nodiscard]] static ChannelState create(const crypto::SigningKey& founder, std::string_view name,
                                           RandomSource& random);

  [[nodiscard]] const ChannelInvite& channel() const { return channel_; }
  [[nodiscard]] const AdminList& admins() const { return admins_; }
  [[nodiscard]] bool is_reader() const { return reader_; }

  /// In the order in which they came, oldest first.
  [[nodiscard]] const std::deque<KeptPost>& posts() const { return posts_; }

  /// The peers that posts are passed on to.
  [[nodiscard]] const std::vector<IdentityKey>& neighbours() const { return neighbours_; }
  void set_neighbours(std::vector<IdentityKey> neighbours) { neighbours_ = std::move(neighbours); }

  [[nodiscard]] bool is_admin(const IdentityKey& key) const;
  /// How many copies of received posts this state has passed on.
  [[nodiscard]] std::uint64_t total_forwards() const { return total_forwards_; }

  /// True when the list is for this channel, newer, and signed by the owner; it then replaces the current one.
  bool apply_admin_list(AdminList list);
  /// Puts back a list that this state held before, as when the newer one could not be stored.
  void restore_admin_list(AdminList earlier) { admins_ = std::move(earlier); }

  /// What `accept_post` would make of the post, changing nothing.
  [[nodiscard]] PostVerdict::Kind check_post(const ChannelPost& post) const;

  /// `from` is the peer that brought the post; none for a post of this device, which no limit holds back.
  PostVerdict accept_post(ChannelPost post, const std::optional<IdentityKey>& from, Instant now);

  /// A post that `accept_post` takes as new, or nothing when the author is no admin, the body is too long, or the
  /// clock is behind the oldest post kept.
  [[nodiscard]] std::optional<ChannelPost> seal(const crypto::SigningKey& author, Instant now, ByteInput plaintext,
                                                RandomSource& random) const;

  /// `seal`, then `accept_post`.
  [[nodiscard]] std::optional<Published> publish(const crypto::SigningKey& author, Instant now, ByteInput plaintext,
                                                 RandomSource& random);

  /// For a ring filled again from the store, which keeps only what the ring does: a full ring takes nothing older
  /// than all it holds, as it did before, when it still knew the posts that it let go.
  void close_behind_kept(Instant now);

  /// Newest first.
  [[nodiscard]] std::vector<PostId> recent_post_ids(std::size_t limit) const;

  /// The newest posts that a peer with `have` lacks, oldest first.
  [[nodiscard]] std::vector<ChannelPost> posts_missing_from(std::span<const PostId> have, std::size_t limit) const;

 private:
  /// The post that the ring let go for it, if any.
  std::optional<PostId> keep(const PostId& id, ChannelPost post, Instant now);
  std::vector<IdentityKey> forward(const IdentityKey& from, std::size_t body_size, Instant now);
  std::vector<IdentityKey> pick(std::vector<IdentityKey> candidates, std::size_t count);

  ChannelInvite channel_;
  AdminList admins_;
  bool reader_;
  ChannelLimits limits_;
  std::vector<IdentityKey> neighbours_;

  std::deque<KeptPost> posts_;
  std::deque<PostId> seen_order_;
  std::unordered_set<PostId> seen_;
  /// Posts older than this count as seen, whether or not their ids are still known.
  std::uint64_t floor_ms_ = 0;

  std::chrono::sys_time<std::chrono::hours> hour_;
  std::uint32_t posts_this_hour_ = 0;
  std::chrono::sys_days day_;
  std::uint64_t bytes_today_ = 0;
  std::uint64_t total_forwards_ = 0;

  /// A xorshift generator, never 0. It only spreads the load, so it need not be unpredictable.
  std::uint64_t pick_state_;
};

}  // namespace tvq
