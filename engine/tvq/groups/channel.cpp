/*
 * Judges the posts of a broadcast channel, remembers the recent ones and chooses the peers they go
 * to next. A received post passes `check_post`, is opened if this device is a reader, gets its
 * peers and then enters a ring of kept posts. A post of this device is sealed first and takes the
 * same path. The ring, the seen ids and a time floor together decide what counts as a duplicate.
 */
#include "tvq/groups/channel.hpp"

#include <set>

#include "tvq/foundation/result.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq {
namespace {

constexpr std::size_t max_name_chars = 80;

/// A post starts out wider than it is passed on.
constexpr std::size_t min_publish_fanout = 8;

}  // namespace

std::string_view to_string(PostVerdict::Kind kind) {
  // Indexed by the enumerator's value, so the order must match `Kind`.
  constexpr std::array<std::string_view, 5> names{"New", "Duplicate", "Forged", "NotAdmin", "WrongChannel"};
  return names[std::to_underlying(kind)];
}

// `channel_` is declared before `pick_state_`, so its id is ready as the seed. Setting the lowest
// bit rules out zero, a state that xorshift never leaves.
ChannelState::ChannelState(ChannelInvite channel, AdminList admins, bool reader, ChannelLimits limits)
    : channel_(std::move(channel)),
      admins_(std::move(admins)),
      reader_(reader),
      limits_(limits),
      pick_state_(load_little_endian<std::uint64_t>(channel_.id) | 1) {}

ChannelState ChannelState::create(const crypto::SigningKey& founder, std::string_view name, RandomSource& random) {
  const IdentityKey& owner = founder.public_key();
  const auto id = crypto::blake3<ChannelId>(owner, random.bytes(ChannelId::size()));
  // Eighty characters can take 320 bytes, so the byte limit is applied as well.
  name = text::clip_bytes(text::clip_chars(name, max_name_chars), ChannelInvite::max_name_bytes);
  return {{std::string{name}, id, owner, random.bytes32()}, *AdminList::sign(founder, id, 1, {owner}), true};
}

bool ChannelState::is_admin(const IdentityKey& key) const {
  // The owner counts as admin even when the list leaves that key out.
  return key == channel_.owner || std::ranges::find(admins_.admins, key) != admins_.admins.end();
}

bool ChannelState::apply_admin_list(AdminList list) {
  // The version must rise, so an older list cannot bring back an admin since removed. The
  // signature, the costly test, comes last.
  if (list.channel != channel_.id || list.version <= admins_.version || !list.verify(channel_.owner)) return false;
  admins_ = std::move(list);
  return true;
}

PostVerdict::Kind ChannelState::check_post(const ChannelPost& post) const {
  using enum PostVerdict::Kind;
  if (post.channel != channel_.id) return WrongChannel;
  // Several neighbours may bring the same post, so copies are turned away before the costly
  // signature check. The id covers the signature too: an altered copy has another id and goes on
  // to `verify`. A time equal to the floor still passes.
  if (post.time_ms < floor_ms_ || seen_.contains(post.id())) return Duplicate;
  if (!post.verify()) return Forged;
  if (!is_admin(post.author)) return NotAdmin;
  return New;
}

PostVerdict ChannelState::accept_post(ChannelPost post, const std::optional<IdentityKey>& from, Instant now) {
  PostVerdict verdict{check_post(post)};
  if (verdict.kind != PostVerdict::Kind::New) return verdict;

  // A body that does not open leaves the verdict `New`; the post is still kept and passed on.
  if (reader_) verdict.body = post.decrypt_body(channel_.secret);
  verdict.forward_to =
      from ? forward(*from, post.body.size(), now) : pick(neighbours_, std::max(limits_.fanout, min_publish_fanout));
  // Taken before the move below empties the post.
  const PostId id = post.id();
  verdict.dropped = keep(id, std::move(post), now);
  return verdict;
}

std::optional<PostId> ChannelState::keep(const PostId& id, ChannelPost post, Instant now) {
  seen_.insert(id);
  seen_order_.push_back(id);
  // The set answers lookups and the deque knows the age, so both must change together. Ids outlast
  // posts, 20,000 against 500, so a post that left the ring is still recognised.
  if (seen_order_.size() > max_seen_ids) {
    seen_.erase(seen_order_.front());
    seen_order_.pop_front();
  }

  posts_.push_back({id, std::move(post)});
  // Post 501 pushes out the first to arrive, whatever its date. If now is 1,000, a dropped post
  // dated 900 offers 900 as the floor, and one dated 5,000 offers 1,000; the floor never sinks.
  if (posts_.size() <= max_kept_posts) return std::nullopt;
  // A post dated in the future must not lift the floor above all that is posted until then.
  floor_ms_ = std::max(floor_ms_, std::min(posts_.front().post.time_ms, unix_millis(now)));
  const PostId dropped = posts_.front().id;
  posts_.pop_front();
  return dropped;
}

void ChannelState::close_behind_kept(Instant now) {
  if (posts_.size() < max_kept_posts) return;
  // Arrival order need not be time order, so the front may not have the earliest date. The return
  // above also keeps an empty ring from reaching the dereference.
  const auto oldest = std::ranges::min_element(posts_, {}, [](const KeptPost& kept) { return kept.post.time_ms; });
  floor_ms_ = std::max(floor_ms_, std::min(oldest->post.time_ms, unix_millis(now)));
}

std::vector<IdentityKey> ChannelState::forward(const IdentityKey& from, std::size_t body_size, Instant now) {
  const auto hour = std::chrono::floor<std::chrono::hours>(now);
  const auto day = std::chrono::floor<std::chrono::days>(now);
  // The exchange stores the new hour and compares the old one, so the count restarts on any change
  // of hour, even backwards.
  if (std::exchange(hour_, hour) != hour) posts_this_hour_ = 0;
  if (std::exchange(day_, day) != day) bytes_today_ = 0;
  // A post over the limits is still kept and still `New`; it just goes to nobody.
  if (posts_this_hour_ >= limits_.hourly_posts || bytes_today_ + body_size > limits_.daily_bytes) return {};

  std::vector<IdentityKey> candidates = neighbours_;
  std::erase(candidates, from);
  std::vector<IdentityKey> picked = pick(std::move(candidates), limits_.fanout);
  ++posts_this_hour_;
  // Every copy counts: 1,000 bytes to 4 peers add 4,000, while the hourly count rises by one.
  bytes_today_ += body_size * picked.size();
  total_forwards_ += picked.size();
  return picked;
}

std::vector<IdentityKey> ChannelState::pick(std::vector<IdentityKey> candidates, std::size_t count) {
  std::vector<IdentityKey> picked;
  for (; picked.size() < count && !candidates.empty(); candidates.pop_back()) {
    pick_state_ ^= pick_state_ << 13;
    pick_state_ ^= pick_state_ >> 7;
    pick_state_ ^= pick_state_ << 17;
    // The last candidate fills the chosen slot and is then popped, so no slot is picked twice.
    // From A B C D, index 1 takes B and leaves A D C.
    picked.push_back(std::exchange(candidates[pick_state_ % candidates.size()], candidates.back()));
  }
  return picked;
}

std::optional<ChannelPost> ChannelState::seal(const crypto::SigningKey& author, Instant now, ByteInput plaintext,
                                              RandomSource& random) const {
  // Nothing is sealed for an author whose post every member would refuse.
  if (!is_admin(author.public_key())) return std::nullopt;
  TVQ_TRY(post, ChannelPost::seal(channel_, author, unix_millis(now), plaintext, random));
  if (check_post(post) != PostVerdict::Kind::New) return std::nullopt;
  return post;
}

std::optional<ChannelState::Published> ChannelState::publish(const crypto::SigningKey& author, Instant now,
                                                             ByteInput plaintext, RandomSource& random) {
  TVQ_TRY(post, seal(author, now, plaintext, random));
  // `seal` has just run the same check on unchanged state, so the verdict is `New` and its kind
  // needs no test.
  PostVerdict verdict = accept_post(post, std::nullopt, now);
  return Published{std::move(post), std::move(verdict.forward_to)};
}

std::vector<PostId> ChannelState::recent_post_ids(std::size_t limit) const {
  std::vector<PostId> ids;
  for (auto kept = posts_.rbegin(); kept != posts_.rend() && ids.size() < limit; ++kept) ids.push_back(kept->id);
  return ids;
}

std::vector<ChannelPost> ChannelState::posts_missing_from(std::span<const PostId> have, std::size_t limit) const {
  const std::set<PostId> held{have.begin(), have.end()};
  std::vector<ChannelPost> missing;
  // Going from the newest end makes the limit cut off the oldest. With posts 1 to 5, a peer that
  // has 4 and a limit of 2, this collects 5 and 3, returned as 3, 5.
  for (auto kept = posts_.rbegin(); kept != posts_.rend() && missing.size() < limit; ++kept) {
    if (!held.contains(kept->id)) missing.push_back(kept->post);
  }
  std::ranges::reverse(missing);
  return missing;
}

}  // namespace tvq
