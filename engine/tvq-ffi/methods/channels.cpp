/*
 * Serves the channel methods from a table in memory, backed by records in the engine's meta store.
 * Each handler holds the table's mutex from loading or lookup until its reply is built, and
 * reaches the store and the identity through calls to the engine task. A change is either written
 * before the table takes it or undone when the write fails, so a refused request leaves table and
 * store in agreement. Posts pass through their channel's ring, and the records of those it lets go
 * are deleted.
 */
#include "tvq-ffi/json_values.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"
#include "tvq/foundation/text.hpp"
#include "tvq/groups/channel.hpp"
#include "tvq/runtime/engine_clock.hpp"

namespace tvq::ffi {
namespace {

// Not a prefix of `chanpost.`, since the fifth character differs, so listing the channels does not
// bring up posts as well.
constexpr std::string_view channel_prefix = "chan.";
constexpr std::string_view post_prefix = "chanpost.";
constexpr std::size_t digest_size = 50;
constexpr std::size_t missing_limit = 20;

Refusal no_channel() { return engine_error("NO_CHANNEL", "unknown channel"); }

std::string channel_key(const ChannelId& id) { return std::string{channel_prefix} + id.hex(); }

// The channel comes first, then the post: with ids shortened to `ab` and `cd` the key is
// `chanpost.ab.cd`. Writing and deleting both build the key here, so they agree.
std::string post_key(const ChannelId& channel, const PostId& post) {
  return std::string{post_prefix} + channel.hex() + "." + post.hex();
}

// `parse_channel_record` reads these field names back from stored records, so a renamed field
// would be lost from those already written. The invite contains the secret that opens the
// channel's posts.
std::string channel_record(const ChannelState& state) {
  const Json record{{"inv", hex_encode(state.channel().encode())},
                    {"admins", hex_encode(state.admins().encode())},
                    {"nb", hex_array(state.neighbours())},
                    {"read", state.is_reader()}};
  return record.dump();
}

// Only the invite is essential, and without a readable one there is no channel. The other fields
// fall back to defaults, so damage to them does not cost the channel itself.
std::optional<ChannelState> parse_channel_record(ByteView value) {
  // The last argument turns exceptions off: bad JSON gives a discarded value, which is not an
  // object and ends at the next test.
  const Json record = Json::parse(text::lossy(value), nullptr, false);
  if (!record.is_object()) return std::nullopt;
  const auto invite_hex = optional_str(record, "inv");
  if (!invite_hex) return std::nullopt;
  const auto invite_bytes = hex_bytes(*invite_hex);
  if (!invite_bytes) return std::nullopt;
  TVQ_TRY(invite, ChannelInvite::decode(*invite_bytes));

  std::optional<AdminList> admins;
  if (const auto admins_hex = optional_str(record, "admins")) {
    if (const auto bytes = hex_bytes(*admins_hex)) admins = AdminList::decode(*bytes);
  }
  // Copied first, because the invite that holds it is moved from in the next statement.
  const ChannelId id = invite.id;
  // Without a readable admin list the state starts from a default one for this channel, and a
  // record without `read` counts as a reader's.
  ChannelState state{std::move(invite), admins.value_or(AdminList{.channel = id}),
                     optional_bool(record, "read").value_or(true)};

  std::vector<IdentityKey> neighbours;
  for (const Json& item : json::elements(json::member(record, "nb"))) {
    IdentityKey key;
    // An entry that is not a key in hex is skipped, and the rest are kept.
    if (const auto text = json::as_text(item); text && hex::decode_into(*text, key)) neighbours.push_back(key);
  }
  state.set_neighbours(std::move(neighbours));
  return state;
}

/// The channels that this device follows or runs, loaded from the store by the first request that needs them.
struct Channels {
  // Held while waiting for the engine task, so nothing that runs on that task may take it: each
  // would wait for the other.
  std::mutex mutex;
  bool loaded = false;
  std::map<ChannelId, ChannelState> table;
};

/// Deletes post records on the engine task.
void forget_posts(EngineHandle& engine, std::vector<std::string> keys) {
  if (keys.empty()) return;
  std::ignore = engine.call([&](Client& client, Instant) {
    // Putting an empty value is what deletes. The outcome is ignored because a record that stays
    // is met again by the next load, which lists for deletion whatever the ring does not keep.
    for (const std::string& key : keys) std::ignore = client.meta.put(key, {});
    return true;
  });
}

/// Whoever comes while the table loads waits for it; a load that could not finish is tried again by the next request.
Result<std::unique_lock<std::mutex>> lock_loaded(EngineHandle& engine) {
  Channels& channels = engine.service<Channels>();
  std::unique_lock lock{channels.mutex};
  // Read under the lock, which then passes to the caller; the caller must hold it for as long as
  // it uses the table.
  if (channels.loaded) return lock;

  // Copies of the raw records, gathered in one call to the engine. Decoding happens afterwards on
  // the request's thread, so a long history does not keep the engine busy.
  struct Stored {
    std::vector<std::pair<std::string, Bytes>> channels;
    std::vector<std::pair<std::string, Bytes>> posts;
  };
  auto stored = engine.call([](Client& client, Instant) {
    Stored found;
    for (const auto [prefix, into] :
         {std::pair{channel_prefix, &found.channels}, std::pair{post_prefix, &found.posts}}) {
      for (std::string& key : client.meta.keys(prefix)) {
        if (auto value = client.meta.get(key)) into->emplace_back(std::move(key), std::move(*value));
      }
    }
    return found;
  });
  if (!stored) return Refusal{std::move(stored.error())};

  // Channels go in before any post is offered, since a post is taken in through its channel's
  // state. A record that cannot be read is passed over and stays in the store.
  for (const auto& [key, value] : stored->channels) {
    if (auto state = parse_channel_record(value)) {
      const ChannelId id = state->channel().id;
      channels.table.insert_or_assign(id, std::move(*state));
    }
  }
  struct Kept {
    std::string key;
    ChannelPost post;
  };
  std::vector<Kept> posts;
  for (auto& [key, value] : stored->posts) {
    const auto bytes = hex_bytes(text::lossy(value));
    if (!bytes) continue;
    if (auto post = ChannelPost::decode(*bytes)) posts.push_back({std::move(key), std::move(*post)});
  }
  // Sorted by the posts' own time, since the store's keys are made of ids and say nothing of age.
  // Offered oldest first, newer posts push older ones out of the ring and not the reverse.
  std::ranges::stable_sort(posts, {}, [](const Kept& kept) { return kept.post.time_ms; });
  const Instant now = udp::now_micros();
  // What a ring lets go, or never takes for being older than all it keeps, is not read again: left in the store, a
  // busy channel's posts would fill the disk, and every start would read them all.
  std::vector<std::string> unread;
  for (auto& [key, post] : posts) {
    const auto found = channels.table.find(post.channel);
    // A post of a channel that is not in the table is neither shown nor deleted.
    if (found == channels.table.end()) continue;
    // No peer brought these posts, so no sender is given.
    const PostVerdict verdict = found->second.accept_post(std::move(post), std::nullopt, now);
    if (verdict.kind == PostVerdict::Kind::Duplicate) unread.push_back(std::move(key));
    // The post let go is another than the one just offered, so its key is built anew and `key`
    // would be the wrong one.
    if (verdict.dropped) unread.push_back(post_key(found->first, *verdict.dropped));
  }
  for (auto& [id, state] : channels.table) state.close_behind_kept(now);
  // Done only after all posts were offered, in one call to the engine for all the keys.
  forget_posts(engine, std::move(unread));
  channels.loaded = true;
  return lock;
}

/// Writes on the engine task; a failure is the request's.
Reply store(EngineHandle& engine, std::string key, std::string value) {
  return answer(engine, [&](Client& client, Instant) -> Reply {
    if (const auto stored = client.meta.put(key, value); !stored) return io_error(stored.error().message());
    return Json::object();
  });
}

Reply store_channel(EngineHandle& engine, const ChannelState& state) {
  return store(engine, channel_key(state.channel().id), channel_record(state));
}

// Kept as hex text, which the load in `lock_loaded` turns back into bytes before decoding.
Reply store_post(EngineHandle& engine, const ChannelPost& post) {
  return store(engine, post_key(post.channel, post.id()), hex_encode(post.encode()));
}

/// The record of the post that the ring let go is never read again.
void forget_dropped(EngineHandle& engine, const ChannelId& channel, const PostVerdict& verdict) {
  if (verdict.dropped) forget_posts(engine, {post_key(channel, *verdict.dropped)});
}

// Null if the channel's secret does not open the body, so that one such post does not fail the
// whole list.
Json opened_body(const ChannelState& state, const ChannelPost& post) {
  return or_null(post.decrypt_body(state.channel().secret), text::lossy);
}

Json describe_post(const ChannelState& state, const ChannelPost& post) {
  return {
      {"id", post.id().hex()}, {"author", post.author.hex()}, {"ts", post.time_ms}, {"body", opened_body(state, post)}};
}

// `subscribersKnown` counts only the neighbours this device has been given, not everyone who
// follows the channel.
Json describe_channel(const ChannelState& state) {
  return {{"id", state.channel().id.hex()},
          {"name", state.channel().name},
          {"owner", state.channel().owner.hex()},
          {"admins", hex_array(state.admins().admins)},
          {"subscribersKnown", state.neighbours().size()},
          {"invite", hex_encode(state.channel().encode())}};
}

Reply create(EngineHandle& engine, const Json& params) {
  TVQ_TRY(name, param_str(params, "name"));
  TVQ_TRY(lock, lock_loaded(engine));
  // Made on the engine task, because the identity that signs for the owner is reached through the
  // client.
  TVQ_TRY(state, engine.call([&](Client& client, Instant) {
    return ChannelState::create(client.context.identity, name, os_random());
  }));
  // Unless the record is stored, the channel's secret would be gone at the next start.
  TVQ_CHECK(store_channel(engine, state));
  const ChannelId id = state.channel().id;
  // Built while `state` is still whole; the next line moves it into the table.
  Json reply{{"id", id.hex()}, {"invite", hex_encode(state.channel().encode())}};
  engine.service<Channels>().table.insert_or_assign(id, std::move(state));
  return reply;
}

Reply join(EngineHandle& engine, const Json& params) {
  TVQ_TRY(bytes, param_hex(params, "invite"));
  TVQ_TRY_OR(invite, engine_error("BAD_INVITE", "not a channel invite"), ChannelInvite::decode(bytes));
  TVQ_TRY(lock, lock_loaded(engine));
  auto& table = engine.service<Channels>().table;
  // Taken from the invite before it is moved into the new state. The same reply serves a first
  // join and a repeated one.
  Json reply{{"id", invite.id.hex()}, {"name", invite.name}};
  // A channel already followed keeps its admins and neighbours, in the table and in the store.
  if (table.contains(invite.id)) return reply;
  const ChannelId id = invite.id;
  // A new follower has the default admin list until `admins_update` brings a signed one, and is
  // marked as a reader.
  ChannelState state{std::move(invite), AdminList{.channel = id}, true};
  TVQ_CHECK(store_channel(engine, state));
  table.insert_or_assign(id, std::move(state));
  return reply;
}

Reply list(EngineHandle& engine, const Json&) {
  TVQ_TRY(lock, lock_loaded(engine));
  Json channels = Json::array();
  for (const auto& [id, state] : engine.service<Channels>().table) channels.push_back(describe_channel(state));
  return channels;
}

/// The named channel of a loaded table, under its lock.
struct Found {
  // Keeps `state` usable: the reference points into the table, so it must not be used after this
  // lock is released.
  std::unique_lock<std::mutex> lock;
  ChannelState& state;
};

Result<Found> find_channel(EngineHandle& engine, const ChannelId& id) {
  TVQ_TRY(lock, lock_loaded(engine));
  auto& table = engine.service<Channels>().table;
  const auto found = table.find(id);
  if (found == table.end()) return no_channel();
  // Moving the lock does not release it, so the table stays closed to others between the lookup
  // and the handler's work.
  return Found{std::move(lock), found->second};
}

Reply posts(EngineHandle& engine, const Json& params) {
  TVQ_TRY(id, param_id<ChannelId>(params, "id"));
  TVQ_TRY(channel, find_channel(engine, id));
  return array_of(channel.state.posts(), [&](const auto& kept) { return describe_post(channel.state, kept.post); });
}

/// A list that could not be stored is not kept either, so that a retry applies it again.
Reply store_or_take_back(EngineHandle& engine, ChannelState& state, AdminList earlier) {
  auto stored = store_channel(engine, state);
  if (!stored) state.restore_admin_list(std::move(earlier));
  return stored;
}

Reply admins(EngineHandle& engine, const Json& params) {
  TVQ_TRY(id, param_id<ChannelId>(params, "id"));
  TVQ_TRY(keys, param_key32_list(params, "admins"));
  TVQ_TRY(channel, find_channel(engine, id));
  const ChannelState& state = channel.state;
  TVQ_TRY(own_key, engine.call([](Client& client, Instant) { return client.own_key(); }));
  // Tested before the length, so a device that is not the owner gets this refusal however long its
  // list is.
  if (own_key != state.channel().owner) return engine_error("NOT_OWNER", "only the channel owner can change admins");
  // Must stay ahead of the signing, whose result is taken as present without a further test.
  if (keys.size() > AdminList::max_admins) return invalid_argument("admins");
  // The version goes up by one from the list in force, so a list signed while version 3 holds
  // becomes version 4. The mutex keeps two requests from signing the same number.
  TVQ_TRY(signed_list, engine.call([&](Client& client, Instant) {
    return *AdminList::sign(client.context.identity, id, state.admins().version + 1, keys);
  }));
  // Both copies are needed before the move below: the encoded list for the reply, and the earlier
  // one for going back if the write fails.
  std::string encoded = hex_encode(signed_list.encode());
  AdminList earlier = state.admins();
  if (!channel.state.apply_admin_list(std::move(signed_list))) {
    return engine_error("NOT_OWNER", "only the channel owner can change admins");
  }
  TVQ_CHECK(store_or_take_back(engine, channel.state, std::move(earlier)));
  return Json{{"list", std::move(encoded)}};
}

Reply admins_update(EngineHandle& engine, const Json& params) {
  TVQ_TRY(bytes, param_hex(params, "list"));
  TVQ_TRY_OR(list, engine_error("BAD_LIST", "malformed"), AdminList::decode(bytes));
  // The list itself names its channel, so the request has no `id` of its own.
  TVQ_TRY(channel, find_channel(engine, list.channel));
  AdminList earlier = channel.state.admins();
  const bool applied = channel.state.apply_admin_list(std::move(list));
  // A list that the state declines is no error: nothing is written, and the reply says that it was
  // not applied.
  if (applied) TVQ_CHECK(store_or_take_back(engine, channel.state, std::move(earlier)));
  return Json{{"applied", applied}};
}

Reply publish(EngineHandle& engine, const Json& params) {
  TVQ_TRY(id, param_id<ChannelId>(params, "id"));
  TVQ_TRY(body, param_str(params, "body"));
  TVQ_TRY(channel, find_channel(engine, id));
  // One reading serves both the sealing and the ring, so the post is not judged by another time
  // than the one it was made with.
  const Instant now = udp::now_micros();
  // The macro covers only a failed call to the engine. Whether sealing worked is a separate
  // result, tested next.
  TVQ_TRY(sealed, engine.call([&](Client& client, Instant) {
    return channel.state.seal(client.context.identity, now, bytes_of(body), os_random());
  }));
  if (!sealed) return engine_error("NOT_ADMIN", "only channel admins can post (or body too large)");
  // The ring takes the post only once it is stored: a post that is not would be lost at the next start.
  TVQ_CHECK(store_post(engine, *sealed));
  // Encoded for the reply before the post is moved into the ring.
  const Json post = hex_encode(sealed->encode());
  const PostVerdict verdict = channel.state.accept_post(std::move(*sealed), std::nullopt, now);
  forget_dropped(engine, id, verdict);
  return Json{{"post", post}, {"forwardTo", hex_array(verdict.forward_to)}};
}

Reply receive(EngineHandle& engine, const Json& params) {
  TVQ_TRY(bytes, param_hex(params, "post"));
  TVQ_TRY(from, param_id<IdentityKey>(params, "from"));
  TVQ_TRY_OR(post, engine_error("BAD_POST", "malformed post"), ChannelPost::decode(bytes));
  TVQ_TRY(channel, find_channel(engine, post.channel));
  // Looks at the post without taking it, so one that is not new is neither written nor passed on,
  // and the reply holds only its status.
  if (const PostVerdict::Kind kind = channel.state.check_post(post); kind != PostVerdict::Kind::New) {
    return Json{{"status", text::to_lower(to_string(kind))}};
  }
  // Taken into the ring only once stored, so that the same post brought again is not a duplicate of one never kept.
  TVQ_CHECK(store_post(engine, post));
  // The reply and the clean-up still need the author, time and channel after the post itself has
  // been moved.
  const ChannelPost kept = post;
  const PostVerdict verdict = channel.state.accept_post(std::move(post), from, udp::now_micros());
  forget_dropped(engine, kept.channel, verdict);
  return Json{{"status", "new"},
              {"author", kept.author.hex()},
              {"ts", kept.time_ms},
              {"body", or_null(verdict.body, text::lossy)},
              {"forwardTo", hex_array(verdict.forward_to)}};
}

Reply digest(EngineHandle& engine, const Json& params) {
  TVQ_TRY(id, param_id<ChannelId>(params, "id"));
  TVQ_TRY(channel, find_channel(engine, id));
  // At most 50 ids. A device that is given this list can hand it to `missing` to find what the
  // other side lacks.
  return Json{{"ids", hex_array(channel.state.recent_post_ids(digest_size))}};
}

Reply missing(EngineHandle& engine, const Json& params) {
  TVQ_TRY(id, param_id<ChannelId>(params, "id"));
  std::vector<PostId> have;
  // Read before the lock is taken, so a long list does not keep other requests waiting.
  for (const Json& item : json::elements(json::member(params, "ids"))) {
    PostId post;
    // An id that cannot be read is skipped and not refused; its post then counts as one the other
    // side lacks.
    if (const auto text = json::as_text(item); text && hex::decode_into(*text, post)) have.push_back(post);
  }
  TVQ_TRY(channel, find_channel(engine, id));
  // At most 20 posts go into a reply, so a wider gap takes more than one request to close.
  return Json{{"posts", array_of(channel.state.posts_missing_from(have, missing_limit),
                                 [](const ChannelPost& post) { return hex_encode(post.encode()); })}};
}

Reply neighbours(EngineHandle& engine, const Json& params) {
  TVQ_TRY(id, param_id<ChannelId>(params, "id"));
  TVQ_TRY(peers, param_key32_list(params, "peers"));
  TVQ_TRY(channel, find_channel(engine, id));
  // Counted, and the old list copied, before `peers` is moved and the state overwritten.
  const std::size_t count = peers.size();
  std::vector<IdentityKey> before = channel.state.neighbours();
  // The state changes before the write, unlike in `publish`, because the stored record is built
  // from it. If the write fails the old neighbours are put back.
  channel.state.set_neighbours(std::move(peers));
  if (const auto stored = store_channel(engine, channel.state); !stored) {
    channel.state.set_neighbours(std::move(before));
    return stored;
  }
  return Json{{"peers", count}};
}

constexpr Method methods[] = {
    {"channel.create", create},               //
    {"channel.join", join},                   //
    {"channel.list", list},                   //
    {"channel.posts", posts},                 //
    {"channel.admins", admins},               //
    {"channel.adminsUpdate", admins_update},  //
    {"channel.publish", publish},             //
    {"channel.receive", receive},             //
    {"channel.digest", digest},               //
    {"channel.missing", missing},             //
    {"channel.neighbours", neighbours},
};

}  // namespace

MethodTable channel_methods() { return methods; }

}  // namespace tvq::ffi
