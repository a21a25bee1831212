// Channels, communities, live invites and the event mode, between real engines that the test carries records between.
#include <gmock/gmock.h>

#include "support/engine_process.hpp"

namespace tvq {
namespace {

using test::EngineProcess;

/// The same text with one hex digit changed at that place.
std::string flipped(std::string hex, std::size_t at) {
  // The result always differs from the input and is still valid hex, so a refusal comes from the
  // content and not from the decoding.
  hex[at] = hex[at] == '0' ? '1' : '0';
  return hex;
}

std::vector<std::string> bodies_of(const Json& posts) {
  std::vector<std::string> bodies;
  // A post whose body is null is listed as "<sealed>", so it keeps its place in the comparison.
  for (const Json& post : posts) bodies.push_back(post["body"].is_null() ? "<sealed>" : post["body"]);
  return bodies;
}

// The engines are not connected here: each post and each admin list is taken from one engine's
// answer and handed to another as parameters, which lets the test choose who has seen what.
TEST(Features, AChannelAcrossThreeEnginesAndARestart) {
  EngineProcess ann;
  EngineProcess bob;
  EngineProcess cat;
  const Json made = ann.call("channel.create", {{"name", "News"}});
  const std::string id = made["id"];
  for (EngineProcess* follower : {&bob, &cat}) {
    EXPECT_EQ(follower->call("channel.join", {{"invite", made["invite"]}}), Json({{"id", id}, {"name", "News"}}));
  }
  EXPECT_EQ(bob.error_of("channel.join", {{"invite", "00"}}), "BAD_INVITE: not a channel invite");
  // An id of the right form that names no channel has an error of its own, apart from that of a
  // bad invite.
  EXPECT_EQ(bob.error_of("channel.posts", {{"id", std::string(32, '1')}}), "NO_CHANNEL: unknown channel");

  // What the owner posts reaches each follower once; a changed byte anywhere is a forgery.
  const Json first = ann.call("channel.publish", {{"id", id}, {"body", "first"}});
  // "from" names the engine that handed the post over. The same parameters are used again after
  // the restart, to show that the post is still known.
  const Json from_ann{{"post", first["post"]}, {"from", ann.identity()}};
  const Json received = bob.call("channel.receive", from_ann);
  EXPECT_TRUE(test::has_members(received, {{"status", "new"}, {"author", ann.identity()}, {"body", "first"}}))
      << received;
  // A post received twice is no error; it is reported as a duplicate.
  EXPECT_EQ(bob.call("channel.receive", from_ann), Json({{"status", "duplicate"}}));
  // The post is hex, two digits to a byte, so places 36, 100 and 140 fall in bytes 18, 50 and 70,
  // and size - 3 falls in the last byte but one.
  const std::string post = first["post"];
  // Author, time, body and signature.
  for (const std::size_t at : {std::size_t{36}, std::size_t{100}, std::size_t{140}, post.size() - 3}) {
    // Cat has not received the genuine post, so "forged" cannot be confused with an answer about a
    // post she already holds.
    EXPECT_EQ(cat.call("channel.receive", {{"post", flipped(post, at)}, {"from", ann.identity()}})["status"], "forged")
        << at;
  }
  EXPECT_EQ(bob.error_of("channel.receive", {{"post", "00"}, {"from", ann.identity()}}), "BAD_POST: malformed post");

  // Only the owner names admins, and a follower that has not seen the new list refuses the new admin's posts.
  EXPECT_EQ(cat.error_of("channel.publish", {{"id", id}, {"body", "mine"}}),
            "NOT_ADMIN: only channel admins can post (or body too large)");
  EXPECT_EQ(bob.error_of("channel.admins", {{"id", id}, {"admins", {cat.identity()}}}),
            "NOT_OWNER: only the channel owner can change admins");
  // The answer to the owner's change is itself the parameter object for channel.adminsUpdate, so
  // it is passed on unchanged to each follower.
  const Json list = ann.call("channel.admins", {{"id", id}, {"admins", {cat.identity()}}});
  EXPECT_EQ(cat.call("channel.adminsUpdate", list), Json({{"applied", true}}));
  // Applying the same list again is harmless and is reported as not applied.
  EXPECT_EQ(cat.call("channel.adminsUpdate", list), Json({{"applied", false}}));
  // Cat can post as soon as her own engine has the list, although Bob's does not have it yet.
  const Json by_cat{{"post", cat.call("channel.publish", {{"id", id}, {"body", "from cat"}})["post"]},
                    {"from", cat.identity()}};
  EXPECT_EQ(bob.call("channel.receive", by_cat), Json({{"status", "notadmin"}}));
  EXPECT_EQ(bob.call("channel.adminsUpdate", list), Json({{"applied", true}}));
  // The very post that was refused is now new and not a duplicate, so a refusal must not mark a
  // post as seen.
  EXPECT_EQ(bob.call("channel.receive", by_cat)["status"], "new");

  // A second join keeps the neighbours, and all of it outlasts a restart.
  EXPECT_EQ(bob.call("channel.neighbours", {{"id", id}, {"peers", {ann.identity(), cat.identity()}}}),
            Json({{"peers", 2}}));
  // The join is repeated after the neighbours are set; if it replaced the channel's record,
  // subscribersKnown would no longer be 2 below.
  bob.call("channel.join", {{"invite", made["invite"]}});
  bob.stop();
  bob.start();
  const Json listed = bob.call("channel.list");
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_TRUE(test::has_members(
      listed[0],
      {{"id", id}, {"name", "News"}, {"owner", ann.identity()}, {"admins", {cat.identity()}}, {"subscribersKnown", 2}}))
      << listed;
  EXPECT_THAT(bodies_of(bob.call("channel.posts", {{"id", id}})), testing::ElementsAre("first", "from cat"));
  // The memory of received posts has to survive the restart as well, or old posts would be taken
  // in again as new.
  EXPECT_EQ(bob.call("channel.receive", from_ann), Json({{"status", "duplicate"}}));

  // Bob missed two posts; his digest tells Ann which.
  for (const char* body : {"second", "third"}) ann.call("channel.publish", {{"id", id}, {"body", body}});
  const Json digest = bob.call("channel.digest", {{"id", id}});
  // The two ids are those of "first" and "from cat", the posts that Bob holds.
  EXPECT_EQ(digest["ids"].size(), 2U);
  Json have = digest["ids"];
  // A number and a string that is not hex are added to the list: they must be passed over without
  // failing the request or changing its result.
  have.push_back(7);
  have.push_back("not hex");
  const Json missing = ann.call("channel.missing", {{"id", id}, {"ids", have}});
  // Only "second" and "third" are lacking. "first" is in Bob's digest and so is not sent again.
  ASSERT_EQ(missing["posts"].size(), 2U) << missing;
  for (const Json& lacking : missing["posts"]) {
    EXPECT_EQ(bob.call("channel.receive", {{"post", lacking}, {"from", ann.identity()}})["status"], "new");
  }
  EXPECT_THAT(bodies_of(bob.call("channel.posts", {{"id", id}})),
              testing::ElementsAre("first", "from cat", "second", "third"));
  // With all posts delivered, the same exchange comes back empty, which is how a follower's
  // catching up ends.
  EXPECT_EQ(ann.call("channel.missing", {{"id", id}, {"ids", bob.call("channel.digest", {{"id", id}})["ids"]}}),
            Json({{"posts", Json::array()}}));
}

// Communities and vouchers travel as text that each call is given anew. Bob checks a community
// against the "current" one passed beside it, not against something he stored earlier.
TEST(Features, ACommunityIsCreatedEditedAndCheckedAndAVoucherVerifies) {
  EngineProcess ann;
  EngineProcess bob;
  const std::string group(32, 'a');
  const std::string announce(32, 'b');
  // The 5 among the groups is not a string. It is left out, and the check below finds only the one
  // real group.
  const Json made = ann.call("community.create", {{"name", "Club"}, {"groups", {group, 5}}, {"announce", announce}});
  // Without a "current" to compare with, a valid community counts as newer.
  const Json first = bob.call("community.check", {{"community", made["community"]}});
  EXPECT_EQ(first, Json({{"valid", true},
                         {"newer", true},
                         {"id", made["id"]},
                         {"name", "Club"},
                         {"version", 1},
                         {"owner", ann.identity()},
                         {"groups", {group}},
                         {"announce", announce}}));

  // An edit by the owner raises the version from 1 to 2 and returns a new text; the old text stays
  // valid and serves as the other side of both comparisons.
  const Json edited = ann.call("community.edit", {{"community", made["community"]}, {"groups", {group, announce}}});
  const Json checked =
      bob.call("community.check", {{"community", edited["community"]}, {"current", made["community"]}});
  EXPECT_TRUE(test::has_members(checked, {{"newer", true}, {"version", 2}, {"groups", {group, announce}}})) << checked;
  // The same two texts the other way round: version 1 is not newer than version 2, so an old copy
  // cannot displace a later one.
  EXPECT_EQ(bob.call("community.check", {{"community", made["community"]}, {"current", edited["community"]}})["newer"],
            false);
  EXPECT_EQ(bob.error_of("community.edit", {{"community", made["community"]}}),
            "NOT_OWNER: only the owner edits a community");
  // Changing one digit keeps the text decodable, so the answer is FORGED; "00" is too short to be
  // a community at all and is BAD.
  EXPECT_EQ(bob.error_of("community.check", {{"community", flipped(made["community"], 40)}}),
            "FORGED: invalid community");
  EXPECT_EQ(bob.error_of("community.edit", {{"community", "00"}}), "BAD: malformed");

  // Cat is a third engine that has met neither Ann nor Bob, so the voucher must be checked from
  // its own content and the parameters.
  EngineProcess cat;
  const std::string voucher = ann.call("vouch.create", {{"subject", bob.identity()}})["a"];
  // "from" has to be the one who vouches, and "voucherVerified" is the caller's own statement
  // about that person; the check needs both as well as the signature.
  const Json checks{{"a", voucher}, {"from", ann.identity()}, {"voucherVerified", true}};
  const Json answer = cat.call("vouch.check", checks);
  EXPECT_TRUE(test::has_members(answer, {{"counts", true}, {"voucher", ann.identity()}, {"subject", bob.identity()}}))
      << answer;
  // Each row replaces some parameters of the good request. "counts" is not a parameter but the
  // expected answer, false where it is absent: the padded voucher still counts, so a trailing byte
  // is ignored.
  const std::tuple<std::string, Json> refused[] = {
      {"unverified", {{"voucherVerified", false}}},
      {"from another", {{"from", bob.identity()}}},
      {"padded", {{"a", voucher + "00"}, {"counts", true}}},
      {"badly signed", {{"a", flipped(voucher, voucher.size() - 2)}}},
  };
  for (const auto& [what, change] : refused) {
    Json params = checks;
    params.update(change);
    // The expected answer came in with the row and is taken out again before the request is sent.
    params.erase("counts");
    EXPECT_EQ(cat.call("vouch.check", params)["counts"], change.value("counts", false)) << what;
  }
  // Cut to 272 digits, or 136 bytes, the voucher is too short to be read. That is an error, unlike
  // the refusals above, which answer with counts false.
  EXPECT_EQ(cat.error_of("vouch.check", {{"a", voucher.substr(0, 272)}, {"from", ann.identity()}}), "BAD: malformed");
}

TEST(Features, ALiveInviteCarriesTheHostsCallKey) {
  EngineProcess host;
  EngineProcess viewer;
  // Without a meetingId the host opens a new stream; further down the same call with a meetingId
  // names an existing one.
  const Json stream = host.call("live.start", {{"title", "Talk"}});
  const Json joined = viewer.call("live.join", {{"invite", stream["invite"]}});
  EXPECT_TRUE(test::has_members(joined, {{"host", host.identity()},
                                         {"meetingId", stream["meetingId"]},
                                         {"callSigPub", stream["callSigPub"]},
                                         {"title", "Talk"}}))
      << joined;
  // The key in the invite is the one that the host's card for this stream is signed with.
  EXPECT_EQ(host.call("meet.join", {{"meetingId", stream["meetingId"]}})["callSigPub"], stream["callSigPub"]);
  // The viewer's seed differs from the host's, yet it is the same again when the viewer joins by
  // the second invite, so it does not depend on which invite was used.
  EXPECT_NE(joined["seed"], stream["seed"]);
  const std::string invite = stream["invite"];
  // The changed digit lies in the fifth byte from the end of the invite.
  EXPECT_EQ(viewer.error_of("live.join", {{"invite", flipped(invite, invite.size() - 10)}}),
            "BAD: invalid or tampered live invite");

  // Named once its link is out: a new invite for the same stream, whose old invite still leads there too.
  const Json named = host.call("live.start", {{"title", "Morning walk"}, {"meetingId", stream["meetingId"]}});
  EXPECT_NE(named["invite"], stream["invite"]);
  const Json renamed = viewer.call("live.join", {{"invite", named["invite"]}});
  EXPECT_TRUE(test::has_members(renamed, {{"host", host.identity()},
                                          {"meetingId", stream["meetingId"]},
                                          {"callSigPub", stream["callSigPub"]},
                                          {"seed", joined["seed"]},
                                          {"title", "Morning walk"}}))
      << renamed;
  // The title is read from the invite that is used, so the old one still says "Talk" after the
  // stream has been renamed.
  EXPECT_EQ(viewer.call("live.join", {{"invite", stream["invite"]}})["title"], "Talk");
  // A viewer keeps the stage of a stream it watches, and that makes the stream no more its own.
  EXPECT_EQ(viewer.call("live.stage", {{"meetingId", stream["meetingId"]}, {"member", "Ann"}})["ok"], true);
  // Keeping a stage leaves a record of the stream with the viewer. That record must not be enough
  // to issue invites for it, which stays with the host.
  EXPECT_EQ(viewer.error_of("live.start", {{"title", "Mine"}, {"meetingId", stream["meetingId"]}}),
            "NOT_FOUND: no such livestream of ours");
}

TEST(Features, AGuestLinkIsRefusedToAContactOfTheHost) {
  EngineProcess host;
  EngineProcess friend_of_host;
  EngineProcess stranger;
  // Only this engine becomes a contact; the stranger stays unknown to the host, and that is the
  // whole difference between the two joins below.
  test::befriend(host, friend_of_host);
  const Json stream = host.call("live.start", {{"title", "Talk"}});
  const Json guest =
      host.call("invite.create", {{"kind", "live"}, {"target", stream["meetingId"]}, {"maxUses", 0}})["link"];
  // The contact's session carries the stream: it waits for no guest session that would never come.
  EXPECT_EQ(friend_of_host.error_of("live.join", {{"link", guest}}), "INVITE_MALFORMED: Contact");
  // The stranger's join is accepted with an empty object: unlike a join by invite, it does not
  // return the stream's details.
  EXPECT_EQ(stranger.call("live.join", {{"link", guest}}), Json::object());
}

TEST(Features, AnEventRoomWithPresenceSosAndANearbyDrop) {
  EngineProcess ann;
  EngineProcess bob;
  // Presence needs the two to be contacts: Bob can tell whose tag he hears only if he knows Ann.
  test::befriend(ann, bob);

  const Json room = ann.call("event.room.create", {{"name", "Hall"}, {"hours", 2}});
  // The QR text carries the name and the expiry, so Bob gets the same values as Ann without any
  // message between them.
  EXPECT_EQ(bob.call("event.room.join", {{"qr", room["qr"]}}),
            Json({{"id", room["id"]}, {"name", "Hall"}, {"expires", room["expires"]}}));
  EXPECT_EQ(bob.call("event.room.list"),
            Json::array({{{"id", room["id"]}, {"name", "Hall"}, {"expires", room["expires"]}, {"qr", room["qr"]}}}));
  // Built like a real room code, but with an expiry of 1000, which is long past.
  const std::string expired = "tavrin-event:1:" + std::string(64, '1') + ":1000:Old";
  EXPECT_EQ(bob.error_of("event.room.join", {{"qr", expired}}), "BAD_QR: not a Tavrin event QR or expired");

  // Ann has one contact and so gets one tag.
  const Json tags = ann.call("event.presence.tags");
  ASSERT_EQ(tags["tags"].size(), 1U);
  // A signal strength of -59 is taken as exactly one metre, and that is near enough for "Here".
  EXPECT_EQ(bob.call("event.presence.heard", {{"tag", tags["tags"][0]}, {"rssi", -59}}),
            Json({{"contact", ann.identity()}, {"metres", 1.0}, {"near", "Here"}}));
  // A tag that belongs to no contact is an ordinary answer with a null contact, not an error.
  EXPECT_EQ(bob.call("event.presence.heard", {{"tag", std::string(12, '0')}}), Json({{"contact", nullptr}}));

  const Json sos = ann.call("event.sos", {{"lat", 48.2}, {"lon", 16.4}, {"acc", 20}, {"note", "help"}});
  // 21,600 seconds are six hours.
  EXPECT_EQ(sos["ttlS"], 21'600);
  EXPECT_NE(sos["body"], ann.call("event.sos", {{"lat", 48.2}, {"lon", 16.4}, {"acc", 20}, {"note", "fine"}})["body"]);

  // One byte more than a chunk: two chunks, delivered last first.
  const test::TempDir files;
  Bytes content(32'769);
  // The last term shifts the pattern by one in each block of 256 bytes: byte 0 is 0 and byte 256
  // is 1. Without it all blocks would be alike, and a misplaced one would go unnoticed.
  for (std::size_t at = 0; at < content.size(); ++at) content[at] = static_cast<std::uint8_t>(at * 7 + at / 256);
  test::write_file(files / "sent", content);
  const Json offer =
      ann.call("event.drop.offer", {{"path", (files / "sent").string()}, {"name", "Ann"}, {"fileName", "notes.bin"}});
  EXPECT_EQ(offer["chunks"], 2);
  const std::string link(64, 'c');
  const Json incoming = bob.call("event.drop.incoming", {{"offer", offer["offer"]}, {"link", link}});
  EXPECT_EQ(incoming, Json({{"verdict", "Ask"},
                            {"offer",
                             {{"id", offer["id"]},
                              {"from", "Ann"},
                              {"fileName", "notes.bin"},
                              {"size", 32'769},
                              {"mime", "application/octet-stream"}}}}));
  const Json drop{{"id", offer["id"]}};
  // Ann seals nothing until she has Bob's acceptance.
  EXPECT_EQ(ann.error_of("event.drop.chunk", drop), "NOT_ACCEPTED: the receiver has not accepted");
  const Json accepted = bob.call("event.drop.accept", drop);
  // Accepting uses the offer up, so a second try finds it expired.
  EXPECT_EQ(bob.error_of("event.drop.accept", drop), "EXPIRED: offer expired");
  // Both sides arrive at the same code, Bob when he accepts and Ann when she takes in his
  // acceptance, so the two people can compare it.
  EXPECT_EQ(ann.call("event.drop.accepted", {{"id", offer["id"]}, {"accept", accepted["accept"]}}),
            Json({{"code", accepted["code"]}}));
  EXPECT_EQ(ann.error_of("event.drop.accepted", {{"id", offer["id"]}, {"accept", accepted["accept"]}}),
            "BAD_ACCEPT: not our drop");

  // Both chunks are fetched before the file is altered; Bob is later given these stored answers,
  // not newly sealed ones.
  std::vector<Json> chunks;
  for (const int i : {0, 1}) chunks.push_back(ann.call("event.drop.chunk", {{"id", offer["id"]}, {"i", i}}));
  EXPECT_EQ(chunks[1]["last"], true);
  // Two chunks have the indexes 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(ann.error_of("event.drop.chunk", {{"id", offer["id"]}, {"i", 2}}), "BAD_CHUNK: index out of range");

  // Each index is a nonce: a chunk is sealed again only as it was, and a file that has changed or shrunk is refused.
  Bytes changed = content;
  // Byte 5 lies in chunk 0, and the length stays the same, so the change can be noticed only from
  // the content.
  changed[5] ^= 1;
  test::write_file(files / "sent", changed);
  EXPECT_THAT(ann.error_of("event.drop.chunk", {{"id", offer["id"]}, {"i", 0}}), testing::StartsWith("io: "));
  // Exactly one full chunk is left, so chunk 1 has no bytes to read.
  test::write_file(files / "sent", ByteView{content}.first(32'768));
  EXPECT_THAT(ann.error_of("event.drop.chunk", {{"id", offer["id"]}, {"i", 1}}), testing::StartsWith("io: "));
  test::write_file(files / "sent", content);
  // With the original content back, chunk 0 can be sealed once more: the two refusals did not end
  // the drop.
  EXPECT_EQ(ann.call("event.drop.chunk", {{"id", offer["id"]}, {"i", 0}})["data"].size(), chunks[0]["data"].size());

  // A chunk that could not be written does not count, so the drop is not done before it is.
  const auto receive = [&](const Json& chunk, const std::filesystem::path& dest) {
    return bob.try_call("event.drop.recv", {{"id", offer["id"]}, {"dest", dest.string()}, {"data", chunk["data"]}});
  };
  std::filesystem::create_directory(files / "folder");
  // A folder cannot be written as a file, so this try fails after Bob has been given a genuine
  // chunk.
  EXPECT_FALSE(receive(chunks[1], files / "folder").has_value());
  EXPECT_EQ(*receive(chunks[0], files / "got"), Json({{"i", 0}, {"bytes", 32'768}, {"done", false}}));
  // The same chunk again gets the same answer and is not counted as the second one; otherwise the
  // drop would be done with its last byte missing.
  EXPECT_EQ(*receive(chunks[0], files / "got"), Json({{"i", 0}, {"bytes", 32'768}, {"done", false}}));
  // Written, but the length cannot be set on a device: the drop stays until a try of that chunk succeeds.
  EXPECT_THAT(
      bob.error_of("event.drop.recv", {{"id", offer["id"]}, {"dest", "/dev/null"}, {"data", chunks[1]["data"]}}),
      testing::StartsWith("io: "));
  // "bytes" is the size of this chunk, not a running total: 32,768 for chunk 0 and 1 for chunk 1.
  // Chunk 1 completes the drop only now, after two failed tries.
  EXPECT_EQ(*receive(chunks[1], files / "got"), Json({{"i", 1}, {"bytes", 1}, {"done", true}}));
  EXPECT_EQ(test::read_file(files / "got"), content);
  // A finished drop is forgotten, so even a chunk that was accepted before is refused.
  EXPECT_EQ(bob.error_of("event.drop.recv",
                         {{"id", offer["id"]}, {"dest", (files / "got").string()}, {"data", chunks[0]["data"]}}),
            "BAD_CHUNK: not an accepted drop or tampered");
}

TEST(Features, LiveLocationsComeFromTheLogAndTheIntervalFromThePhone) {
  EngineProcess ann;
  EngineProcess bob;
  const std::string conv = test::befriend(ann, bob);
  // "live" is taken by value because the id is added to it; the rest of it, such as the duration
  // or the sequence number, differs from call to call.
  const auto share = [](std::string_view id, double lat, Json live) {
    live["id"] = id;
    return Json{{"t", "loc"}, {"lat", lat}, {"lon", 16.4}, {"live", live}}.dump();
  };
  // Share ids are the sender's choice: Bob's share under the same id, started first and stopped, is his alone.
  ann.await_event("message", {{"id", bob.send(conv, share("walk", 10, {{"dur", 900}}))}});
  // The update with seq 1 comes after the one with seq 2 and must not move the position back, so
  // 48.3 wins over 48.9. The share of 60 seconds and the stopped one must not be listed as
  // running.
  for (const std::string& body :
       {share("walk", 48.2, {{"dur", 900}}), share("walk", 48.3, {{"seq", 2}}), share("walk", 48.9, {{"seq", 1}}),
        share("short", 1, {{"dur", 60}}), share("stopped", 2, {{"dur", 3600}}),
        std::string{R"({"t":"locstop","id":"stopped"})"}}) {
    // Each message is awaited before the next is sent, so Bob receives them in exactly this order.
    bob.await_event("message", {{"id", ann.send(conv, body)}});
  }
  ann.await_event("message", {{"id", bob.send(conv, R"({"t":"locstop","id":"walk"})")}});

  // Both sides work the list out from their own copy of the conversation and have to agree.
  for (EngineProcess* side : {&ann, &bob}) {
    const Json running = side->call("location.live", {{"conv", conv}});
    ASSERT_EQ(running.size(), 1U) << running;
    EXPECT_TRUE(test::has_members(running[0], {{"id", "walk"}, {"owner", ann.identity()}, {"lat", 48.3}, {"seq", 2}}))
        << running;
    // Asking again gives the same answer, so the query itself changes nothing.
    EXPECT_EQ(side->call("location.live", {{"conv", conv}}), running);
  }
  ann.send(conv, R"({"t":"locstop","id":"walk"})");
  // Ann's own stop holds for her at once, without waiting for Bob to receive it.
  EXPECT_EQ(ann.call("location.live", {{"conv", conv}}), Json::array());
  // An unknown conversation gives an empty list, not an error.
  EXPECT_EQ(ann.call("location.live", {{"conv", std::string(32, '1')}}), Json::array());

  // The answers fit a base of 120 seconds, 30 from a speed of 1.5 and 15 at 20, that is then
  // stretched: by 1.5 with the screen off, by 2 at a battery of 15 or 20, by 4 below 15. So
  // battery 20 with the screen off gives 120 * 1.5 * 2 = 360. Battery 10 would give 720 and stops
  // at 600. Charging lifts the stretching, and a value of the wrong type, such as "off", is
  // ignored.
  const std::pair<Json, int> intervals[] = {
      {Json::object(), 120},
      {Json::array(), 120},
      {{{"screenOn", false}}, 180},
      {{{"battery", 20}, {"screenOn", false}}, 360},
      {{{"battery", 10}, {"screenOn", false}}, 600},
      {{{"battery", 14}}, 480},
      {{{"battery", 15}}, 240},
      {{{"battery", 30}, {"screenOn", "off"}}, 120},
      {{{"speedMps", 1.5}, {"battery", 10}}, 120},
      {{{"speedMps", 8}}, 30},
      {{{"speedMps", 1}}, 120},
      {{{"speedMps", 20}, {"charging", true}, {"battery", 5}, {"screenOn", false}}, 15},
  };
  for (const auto& [params, secs] : intervals) {
    EXPECT_EQ(ann.call("location.interval", params), Json({{"secs", secs}})) << params;
  }
}

TEST(Features, ABackupIsStagedAndRestoredAndForeignHistoryIsRefused) {
  EngineProcess ann;
  EngineProcess bob;
  const std::string conv = test::befriend(ann, bob);
  // Both messages are awaited, so the log is complete on both sides before it is recorded and
  // exported.
  bob.await_event("message", {{"id", ann.send(conv, R"({"t":"text","text":"before the backup"})")}});
  ann.await_event("message", {{"id", bob.send(conv, R"({"t":"text","text":"an answer"})")}});
  const std::vector<std::string> chat = ann.bodies(conv);

  const test::TempDir files;
  const std::string backup = files / "ann.tvbk";
  EXPECT_GT(ann.call("backup.export", {{"path", backup}})["size"], 0);
  const std::string words = ann.call("recoveryKey")["key"];

  // Another account's key opens nothing, and after a few tries no key is even looked at.
  EngineProcess cat;
  // A genuine recovery key, but of another account: it passes as a key and fails only on the
  // backup itself.
  const std::string wrong = cat.call("recoveryKey")["key"];
  const Json by_cat{{"path", backup}, {"recoveryKey", wrong}};
  EXPECT_THAT(cat.error_of("backup.stage", {{"path", files / "missing"}, {"recoveryKey", wrong}}),
              testing::StartsWith("io: "));
  // Whether the file is there is known before the words are looked at; words that are no key are then refused.
  EXPECT_THAT(cat.error_of("backup.stage", {{"path", files / "missing"}, {"recoveryKey", "not a key"}}),
              testing::StartsWith("io: "));
  EXPECT_THAT(cat.error_of("backup.stage", {{"path", backup}, {"recoveryKey", "not a key"}}),
              testing::StartsWith("BAD_KEY: "));
  // The number of tries allowed is left open. The bound of ten only keeps the loop from running
  // for ever: if no limit came, the last error would still be WRONG_SECRET and the next check
  // would fail.
  int refused = 0;
  std::string error;
  while ((error = cat.error_of("backup.stage", by_cat)).starts_with("WRONG_SECRET") && refused < 10) ++refused;
  EXPECT_THAT(error, testing::StartsWith("RATE_LIMITED: too many wrong keys; try again at "));
  EXPECT_GE(refused, 1);
  // Once the limit is reached even the right key is refused, so the answer gives no hint about it.
  EXPECT_THAT(cat.error_of("backup.stage", {{"path", backup}, {"recoveryKey", words}}),
              testing::StartsWith("RATE_LIMITED"));
  // The limit is looked at before the file: the missing file, which gave an io error earlier, is
  // no longer mentioned.
  EXPECT_THAT(cat.error_of("backup.stage", {{"path", files / "missing"}, {"recoveryKey", words}}),
              testing::StartsWith("RATE_LIMITED"));

  // A new install takes the backup at its next start and carries on as Ann.
  EngineProcess restored;
  const std::string huge = files / "huge.tvbk";
  std::filesystem::copy_file(backup, huge);
  // One byte over 4 GiB, made by setting the length instead of writing the data. The shift is done
  // in 64 bits because the value does not fit in 32.
  std::filesystem::resize_file(huge, (std::uint64_t{4} << 30) + 1);
  for (const std::string& typed : {words, std::string{"not a key"}})
    EXPECT_EQ(restored.error_of("backup.stage", {{"path", huge}, {"recoveryKey", typed}}), "io: File too large");
  // Staging only checks the backup and lays it ready: the engine keeps its own identity until it
  // is started again.
  const Json staged = restored.call("backup.stage", {{"path", backup}, {"recoveryKey", words}});
  EXPECT_TRUE(test::has_members(staged, {{"chats", 1}, {"messages", 2}, {"restartRequired", true}})) << staged;
  // Ann's first engine is stopped before the restored one starts, so that two do not run under one
  // identity.
  ann.stop();
  restored.stop();
  restored.start();
  EXPECT_EQ(restored.identity(), ann.identity());
  EXPECT_EQ(restored.bodies(conv), chat);
  // Messages pass in both directions without a new introduction, so the restored engine can carry
  // on the conversation with Bob and not merely show it.
  restored.await_event("message", {{"id", bob.send(conv, R"({"t":"text","text":"still there?"})")}});
  bob.await_event("message", {{"id", restored.send(conv, R"({"t":"text","text":"restored"})")}});

  // History comes only from the account's own devices.
  const Json offered = bob.call("history.offer", {{"path", files / "bob.hist"}});
  // Two messages from before the backup and two from after the restore make four.
  EXPECT_TRUE(test::has_members(offered, {{"messages", 4}})) << offered;
  // The key and the file are the right ones for each other, so only the sender can be the reason
  // for the refusal.
  const Json from_bob{{"from", bob.identity()}, {"key", offered["key"]}, {"path", files / "bob.hist"}};
  EXPECT_EQ(restored.error_of("history.import", from_bob), "NOT_OWN_DEVICE: history only from your own linked devices");
  // No other device is linked to this account, so there is nobody to ask; that is a count of 0,
  // not an error.
  EXPECT_EQ(restored.call("history.request"), Json({{"asked", 0}}));
  // Still the four messages from before: the refused import added none.
  EXPECT_EQ(restored.bodies(conv).size(), 4U);
}

}  // namespace
}  // namespace tvq
