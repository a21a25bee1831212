/*
 * Sends JSON requests to an engine running inside the test process and checks the replies, the
 * error texts and what the engine has stored. The fixture gives each test a new engine and asks it
 * once for its identity and its saved conversation. The peer that tests write to is a made-up key
 * with no engine behind it, so messages to it are stored and queued but never answered. Where a
 * request cannot produce the needed state, a test runs a function on the engine's own thread
 * instead, and some tests restart the engine to see what outlasts it.
 */
#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/fixtures.hpp"
#include "support/local_engine.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq-ffi/offline/offline_service.hpp"
#include "tvq-mesh/beacon.hpp"
#include "tvq/client/client.hpp"
#include "tvq/foundation/base64.hpp"

namespace tvq::ffi {
namespace {

// Hex for 16 bytes, the length of conversation and message ids, and on the next line for 32, the
// length of an identity key. Both are well formed but name nothing a new engine knows, so a
// request carrying them gets past parsing and is judged on its meaning.
const std::string id16(32, '1');
const std::string key32(64, '2');

// GoogleTest builds a new fixture object for each test, so nothing one test stores is seen by
// another.
class Methods : public testing::Test {
 protected:
  std::string send(std::string_view body) { return engine.call("send", {{"conv", saved}, {"body", body}})["id"]; }

  // The order of these three members matters: they are initialised as declared, and each is made
  // from the one before it.
  test::LocalEngine engine;
  const Json info = engine.call("info");
  const std::string saved = info["saved"];
};

TEST_F(Methods, WrongParametersGiveTheirErrors) {
  const std::string bad = "invalid argument: ";
  // The table below shows that maxUses is compared at its full width: 2^32 + 10 would turn into
  // the permitted 10 if it were cut to 32 bits, yet it is refused. A negative number is accepted,
  // as if the parameter had not been given.
  const std::string bad_uses = "BAD: maxUses must be 0 (off), 10, 50, 100 or 500";
  // An empty third column means that the request succeeds. A required parameter of the wrong type
  // is reported as missing, while an optional one, such as the conv of "unread", is passed over.
  // Rows with several mistakes also fix the order of the checks: with no body and a bad peer, the
  // missing body is reported.
  const std::tuple<std::string, Json, std::string> cases[] = {
      {"", {}, "UNKNOWN_METHOD: "},
      {"Send", {}, "UNKNOWN_METHOD: Send"},
      {"send", Json::array({"conv"}), bad + "missing conv"},
      {"send", {{"conv", 5}}, bad + "missing conv"},
      {"send", {{"conv", id16.substr(2)}}, bad + "hex: " + id16.substr(2)},
      {"send", {{"conv", id16}, {"peer", "zz"}}, bad + "missing body"},
      {"send", {{"conv", id16}, {"body", "x"}, {"peer", "zz"}}, bad + "hex: zz"},
      {"send", {{"conv", id16}, {"body", "x"}, {"peer", key32}}, "SEND_FAILED: unknown conversation or device revoked"},
      {"send",
       {{"conv", saved}, {"body", std::string(65'537, 'x')}},
       "TOO_LARGE: a message holds at most 65536 bytes; this one has 65537"},
      {"send",
       {{"conv", id16}, {"body", std::string(65'537, 'x')}, {"peer", key32}},
       "TOO_LARGE: a message holds at most 65536 bytes; this one has 65537"},
      {"unread", {{"conv", "zz"}}, bad + "hex: zz"},
      {"unread", {{"conv", 5}}, ""},
      {"messages", {{"conv", id16}, {"before", 1}}, "BAD: before.lamport"},
      {"messages", {{"conv", id16}, {"before", {{"lamport", -1}}}}, "BAD: before.lamport"},
      {"messages", {{"conv", id16}, {"before", {{"lamport", 1}}}}, bad + "missing author"},
      {"meta.put", {{"value", "x"}}, bad + "missing key"},
      {"group.create", {{"name", 5}}, bad + "missing name"},
      {"group.exporter", {{"conv", id16}}, bad + "missing label"},
      {"contact.block", {{"identity", id16}}, bad + "hex: " + id16},
      {"identity.verify", {{"identity", key32}, {"sig", key32}}, bad + "hex: " + key32},
      {"invite.create", {{"maxUses", 20}}, bad_uses},
      {"invite.create", {{"maxUses", (1ULL << 32) + 10}}, bad_uses},
      {"invite.create", {{"maxUses", -5}}, ""},
      {"invite.create", {{"kind", "live"}}, "NOT_ALLOWED: cannot create this invite"},
      {"invite.create", {{"chatId", id16}}, "NOT_ALLOWED: cannot create this invite"},
      {"invite.info", {{"id", id16}}, "NOT_FOUND: not a multi-use invite"},
      {"invite.rotate", {{"id", id16}}, "NOT_FOUND: not a multi-use invite"},
      {"invite.redeem", {{"link", "tavrin://i/"}}, "INVITE_MALFORMED: Malformed"},
      {"live.join", {{"link", 1}}, bad + "missing link"},
      {"ip.mode", {{"mode", "Off"}}, "BAD_MODE: off | unverified | everyone"},
      {"push.set", {{"token", "abc"}}, bad + "hex"},
      {"push.set", {{"token", std::string(1026, 'a')}}, bad + "token"},
      {"push.set", {{"token", "ab"}, {"verified", {"zz"}}}, bad + "hex: zz"},
      {"push.set", {{"token", "ab"}, {"verified", {key32}}}, ""},
      {"history.import", {{"from", key32}, {"key", key32}, {"path", "/nonexistent"}}, "io: No such file or directory"},
      {"history.import", {{"from", key32}, {"key", "00"}, {"path", "/nonexistent"}}, bad + "hex: 00"},
      {"history.import",
       {{"from", key32}, {"key", key32 + "00"}, {"path", "/nonexistent"}},
       bad + "hex: " + key32 + "00"},
      // Offline mode is off here: that is the answer before any parameter is read.
      {"offline.start", {{"port", 70'000}}, "INVALID: port"},
      {"offline.send", {{"conv", "zz"}}, "OFFLINE_OFF: offline mode is not on"},
      {"offline.connect", {{"addr", "nowhere"}}, "OFFLINE_OFF: offline mode is not on"},
      {"offline.drop.send", {{"hex", "z"}}, "OFFLINE_OFF: offline mode is not on"},
      {"offline.probe", {{"ip", "fe80::1%eth0"}}, bad + "ip"},
      {"offline.probe", {{"ip", "fe80::1%2"}}, ""},
      {"offline.beacon", {{"hex", "00"}, {"ip", "10.0.0.1%"}}, bad + "ip"},
  };
  // The whole text is compared, not just its code, so a change of wording in any of these errors
  // shows up here.
  for (const auto& [method, params, error] : cases) EXPECT_EQ(engine.error_of(method, params), error) << method;

  // The first text is cut short. The second is balanced but nested 100,000 deep, which could
  // exhaust the stack of a recursive parser, and it gets the same refusal.
  for (const std::string& text : {std::string{"{"}, std::string(100'000, '[') + std::string(100'000, ']')}) {
    EXPECT_EQ(request(*engine.handle, "net", text), invalid_argument("not valid JSON"));
  }
  // An empty text counts as a request without parameters, not as broken JSON.
  EXPECT_TRUE(request(*engine.handle, "net", ""));
}

TEST_F(Methods, StartsOfOfflineModeAtOnceAllAnswerWithTheOneMesh) {
  // All eight slots exist before any thread starts and each thread writes only its own, so the
  // vector never grows under them and no lock is needed.
  std::vector<std::string> answers(8);
  {
    // A jthread joins when it is destroyed, so the end of this block waits for all eight callers.
    // Reading the answers any earlier would race with the writes.
    std::vector<std::jthread> callers;
    for (std::string& answer : answers) {
      callers.emplace_back([&] {
        const auto reply = ffi::request(*engine.handle, "offline.start", R"({"port":0})");
        // A refusal is kept as text too, so that the failing check below can print it.
        answer = reply ? *reply : reply.error().text();
      });
    }
  }
  // The callers asked for port 0, which leaves the choice to the system. Two meshes would hold two
  // different ports, so one port in all the answers means one mesh.
  const std::uint64_t port = engine.call("offline.status")["meshPort"];
  for (const std::string& answer : answers) {
    // An answer that is an error text, or that has no meshPort, becomes 0 here and so differs from
    // the port of the running mesh.
    EXPECT_EQ(json::parse(answer).value_or(Json::object()).value("meshPort", std::uint64_t{0}), port) << answer;
  }
  // With offline mode off, this same request is refused with "INVALID: port". While it is on, the
  // running mesh is the answer before the port is looked at.
  EXPECT_EQ(engine.call("offline.start", {{"port", 70'000}})["meshPort"], port) << "nothing else is read";
  engine.call("offline.stop");
}

TEST_F(Methods, BeaconsAnsweredWhileOfflineModeIsOffAnnounceNoMesh) {
  engine.call("protect.set", {{"on", false}});
  // The mesh is started and stopped first so that there has been a port that a later answer could
  // wrongly repeat.
  engine.call("offline.start", {{"port", 0}});
  engine.call("offline.stop");

  // Where a neighbour listens for beacons, and so for the answer to its own.
  const int neighbour = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int yes = 1;
  ::setsockopt(neighbour, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // If no answer comes, the receive gives up after ten seconds and returns -1, and the test fails
  // instead of hanging.
  const timeval patience{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(neighbour, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  const sockaddr_in at{.sin_family = AF_INET,
                       .sin_port = htons(OfflineService::beacon_port),
                       .sin_addr = {htonl(INADDR_LOOPBACK)},
                       .sin_zero = {}};
  // The socket must be bound before the beacon is handed over. The answer is a single datagram,
  // and one sent to a port where nobody listens is lost.
  ASSERT_EQ(::bind(neighbour, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  const mesh::MeshBeacon heard = mesh::MeshBeacon::build({.plain = 1, .hidden = 2}, {}, 0, os_random());
  // The engine gets the beacon as hex together with the sender's address, as if it had been heard
  // on the network. The answer goes to that address at the fixed beacon port, which is why the
  // socket above is bound there.
  engine.call("offline.beacon", {{"hex", hex_encode(heard.encode())}, {"ip", "127.0.0.1"}});

  Bytes answer(2048);
  const ssize_t size = ::recv(neighbour, answer.data(), answer.size(), 0);
  ::close(neighbour);
  // Checked before the size is cast to an unsigned type, where -1 would become a huge length. The
  // socket is already closed by now, so a failure here does not leave it open.
  ASSERT_GT(size, 0);
  const auto beacon = mesh::MeshBeacon::parse(ByteView{answer}.first(static_cast<std::size_t>(size)));
  ASSERT_TRUE(beacon);
  EXPECT_EQ(beacon->plain_port, 0) << "the stopped mesh's port";
}

TEST_F(Methods, WhetherThisDeviceRelaysAStreamOrAMeeting) {
  const Json home{{"desktop", true}, {"unmeteredLink", true}, {"uploadKbps", 10'000}};
  // The same link as at home, but nothing says that this is a desktop, and that alone changes the
  // default from relaying to not relaying.
  const Json phone{{"unmeteredLink", true}, {"uploadKbps", 10'000}};
  // 8,000 kbit/s of upload for children: 37 at the low rate, but never more than 24.
  const auto with = [](Json params, const Json& more) {
    // The parameters arrive by value, so update changes a copy and the two base sets stay as they
    // are for the next row.
    params.update(more);
    return params;
  };
  // The field "automatic" is the expected "default", the decision the engine would take without a
  // setting. A desktop that is turned off therefore has relay false and default true, and a phone
  // that is turned on has the reverse. A network nobody described counts as metered, and "metered"
  // wins over "unmeteredLink" when both are set. With 100,000 kbit/s of upload all three rates
  // reach the limit of 24.
  const struct {
    const char* what;
    Json params;
    bool relay;
    const char* reason;
    bool automatic;
    Json children;
  } cases[] = {
      {"nothing known", Json::object(), false, "metered", false, {{"low", 0}, {"sd", 0}, {"hd", 0}}},
      {"a desktop at home", home, true, "ok", true, {{"low", 24}, {"sd", 14}, {"hd", 5}}},
      {"a fast upload", with(home, {{"uploadKbps", 100'000}}), true, "ok", true, {{"low", 24}, {"sd", 24}, {"hd", 24}}},
      {"a metered network",
       with(home, {{"metered", true}}),
       false,
       "metered",
       false,
       {{"low", 0}, {"sd", 0}, {"hd", 0}}},
      {"turned off", with(home, {{"setting", false}}), false, "off", true, {{"low", 0}, {"sd", 0}, {"hd", 0}}},
      {"a phone left alone", phone, false, "off", false, {{"low", 0}, {"sd", 0}, {"hd", 0}}},
      {"a phone turned on, low",
       with(phone, {{"setting", true}, {"battery", 0.4}}),
       false,
       "battery",
       false,
       {{"low", 0}, {"sd", 0}, {"hd", 0}}},
      {"a phone turned on, half full",
       with(phone, {{"setting", true}, {"battery", 0.5}}),
       true,
       "ok",
       false,
       {{"low", 24}, {"sd", 14}, {"hd", 5}}},
      {"a phone turned on, charging",
       with(phone, {{"setting", true}, {"battery", 0.1}, {"charging", true}}),
       true,
       "ok",
       false,
       {{"low", 24}, {"sd", 14}, {"hd", 5}}},
      {"a setting that is no bool",
       with(phone, {{"setting", "yes"}}),
       false,
       "off",
       false,
       {{"low", 0}, {"sd", 0}, {"hd", 0}}},
  };
  for (const auto& c : cases) {
    // Whole objects are compared, so a field that is missing or added fails as well as a wrong
    // value.
    EXPECT_EQ(engine.call("live.relay", c.params),
              Json({{"relay", c.relay}, {"reason", c.reason}, {"default", c.automatic}, {"maxChildren", c.children}}))
        << c.what;
  }
  EXPECT_EQ(engine.call("live.cost"), Json({{"audio", 28}, {"hd", 703}, {"low", 96}, {"sd", 253}}));

  // A meeting reads "relaySetting" where a stream reads "setting". It also treats a phone without
  // a setting differently: asked to be a forwarder it becomes one if the battery allows, while for
  // a stream the same phone stays off. The two battery rows place the limit above 0.4 and no
  // higher than 0.6.
  const struct {
    Json params;
    const char* role;
    const char* reason;
  } meetings[] = {
      {with(home, {{"role", "leaf"}}), "leaf", "leaf"},
      {with(phone, {{"role", "forwarder"}, {"battery", 0.4}}), "leaf", "battery"},
      {with(phone, {{"role", "forwarder"}, {"battery", 0.6}}), "forwarder", "ok"},
      {with(phone, {{"role", "forwarder"}, {"relaySetting", false}}), "leaf", "off"},
      {with(home, {{"role", "auto"}}), "forwarder", "ok"},
  };
  for (const auto& [params, role, reason] : meetings) {
    // The row itself is const, so the meeting id is added to a copy.
    Json asked = params;
    asked["meetingId"] = id16;
    const Json joined = engine.call("meet.join", asked);
    EXPECT_EQ(joined["role"], role) << params;
    EXPECT_EQ(joined["reason"], reason) << params;
  }
  // An empty id and one of 66 characters are both refused, while the 32 characters used above are
  // accepted.
  EXPECT_EQ(engine.error_of("meet.join", {{"meetingId", ""}}), "BAD: meetingId");
  EXPECT_EQ(engine.error_of("meet.join", {{"meetingId", std::string(66, 'a')}}), "BAD: meetingId");
}

TEST_F(Methods, MeetingFramesAreStrictBase64AndBounded) {
  // Returns only the error, which is empty when the frame is well formed, even though there is no
  // session to carry it.
  const auto send = [&](const std::string& data) {
    return engine.error_of("meet.send", {{"peer", key32}, {"data", data}});
  };
  // The limit of 1,048,512 bytes, 64 short of 1 MiB, applies to the decoded frame. Its base64 text
  // is 1,398,016 characters long and still passes, and one more byte is too much. An empty frame
  // is allowed, but the URL-safe alphabet and anything after the padding are not.
  const struct {
    std::string data;
    const char* error;
  } cases[] = {
      {"", ""},
      {"AAAA", ""},
      {"AA==", ""},
      {"AAAAA", "BAD: data"},  // a dangling character
      {"AA-_", "BAD: data"},
      {"AA==AA", "BAD: data"},
      {base64_encode(Bytes(1'048'512)), ""},
      {base64_encode(Bytes(1'048'513)), "BAD: frame too large"},
  };
  // Only the first 16 characters go into a failure message, since two of the rows are more than a
  // million characters long.
  for (const auto& [data, error] : cases) EXPECT_EQ(send(data), error) << data.substr(0, 16);
  // The lack of a session is not an error: the call succeeds and says in its result that nothing
  // was sent.
  EXPECT_EQ(engine.call("meet.send", {{"peer", key32}, {"data", "AAAA"}}), Json({{"ok", false}})) << "no session";
  EXPECT_EQ(engine.call("meet.connect", {{"peer", key32}}), Json({{"online", false}}));
  EXPECT_EQ(engine.error_of("meet.connect", {{"peer", "zz"}}), "invalid argument: hex: zz");
}

TEST_F(Methods, NoValueOfAnyParameterStopsTheEngine) {
  // One value of each JSON type, along with some at the edges: the largest unsigned integer, a
  // sign in front of a digit, and a text longer than a message may be. The string with a NUL in it
  // needs its length spelled out, or it would end after the "a".
  const Json values = Json::array({nullptr, true, -1, 0.5, UINT64_MAX, "", "+1", std::string{"a\0b", 3}, id16, key32,
                                   saved, info["identity"], std::string(70'000, '/'), Json::array({1, key32}), info});
  const std::vector<std::string> names{"key",  "value", "prefix", "name", "body",  "msg",    "link",  "code", "kind",
                                       "mode", "state", "handle", "ts",   "limit", "before", "ttlMs", "on"};
  // The methods come from the engine's own tables, so one that is added to a topic is covered
  // without a change here.
  for (const auto topic : topics) {
    for (const Method& method : topic()) {
      for (const Json& value : values) {
        // These three are valid so that a method gets past its ids and on to the parameters under
        // test.
        Json params{{"conv", saved}, {"id", id16}, {"identity", info["identity"]}};
        for (const std::string& name : names) params[name] = value;
        // Each value is tried twice: once in place of the whole parameter object, and once as the
        // value of all the named parameters together.
        for (const Json& given : {value, params}) {
          // Any other error is a proper answer. The assertion ends the test at the first method
          // that stops the engine, because the requests after it would fail for the same reason
          // and hide which one it was.
          ASSERT_THAT(engine.error_of(method.name, given), Not(testing::StartsWith("ENGINE_STOPPED"))) << method.name;
        }
      }
    }
  }
  // Starting again from what all those requests have stored shows that none of them left state
  // that the engine cannot load, and that the identity came through.
  engine.restart();
  EXPECT_EQ(engine.call("info")["identity"], info["identity"]);
}

TEST_F(Methods, ARequestFromTheEnginesOwnThreadIsRefusedUncounted) {
  // The function passed to call runs on the engine's thread. A request made there would wait for
  // that very thread and never return, so it is refused at once.
  const auto inner = engine.handle->call([&](Client&, Instant) { return engine.error_of("info"); });
  EXPECT_EQ(inner, "IN_RUNTIME: request() called from the engine runtime thread");
  // The two are the fixture's "info" and this request itself. The refused one in between does not
  // count.
  EXPECT_EQ(engine.call("bridge.stats"), Json({{"requests", 2}, {"events", 0}}));
}

TEST_F(Methods, PagesThroughAConversation) {
  for (const char* body : {"1", "2", "3"}) send(body);
  // The bodies are joined into one string, so a single comparison checks both which messages are
  // on the page and their order.
  const auto page = [&](Json query) {
    query["conv"] = saved;
    std::string bodies;
    for (const Json& message : engine.call("messages", query)) bodies += message["body"].get<std::string>();
    return bodies;
  };
  // A negative limit counts as none given, while 0 is raised to 1. A limited page holds the newest
  // messages, with the oldest of them first.
  EXPECT_EQ(page({{"limit", -1}}), "123");
  EXPECT_EQ(page({{"limit", 0}}), "3");
  const Json last = engine.call("messages", {{"conv", saved}}).back();
  // A message from an earlier page can be passed back whole as "before", since it carries the
  // lamport and author that the position needs. The message itself is not repeated.
  EXPECT_EQ(page({{"limit", 1}, {"before", last}}), "2");
  EXPECT_EQ(last["mine"], true);

  EXPECT_EQ(engine.call("message.forget", {{"conv", saved}, {"id", last["id"]}})["deleted"], true);
  // Forgetting the same message again is no error; it only reports that nothing was there to
  // delete.
  EXPECT_EQ(engine.call("message.forget", {{"conv", saved}, {"id", last["id"]}})["deleted"], false);
  EXPECT_EQ(engine.call("unread"), Json::parse(R"({"convs":[],"total":0})"));
  EXPECT_EQ(engine.call("chats.activeSince"), Json::array());
}

TEST_F(Methods, SendingToAPeerOpensTheConversation) {
  // The id of a conversation between two people follows from their two keys, so the test can work
  // it out before the conversation exists.
  const Json conv =
      direct_conversation_id(*IdentityKey::from_hex(info["identity"].get<std::string>()), *IdentityKey::from_hex(key32))
          .hex();
  // The id alone does not tell the engine who the other side is, so this fails until the next
  // request names the peer. Nobody answers for that key, and the message remains queued.
  EXPECT_NE(engine.error_of("send", {{"conv", conv}, {"body", "x"}}), "");
  EXPECT_EQ(engine.call("send", {{"conv", conv}, {"body", "x"}, {"peer", key32}})["state"], "queued");
}

TEST_F(Methods, AGroupIsCreatedListedPagedAndLeft) {
  const std::string group = engine.call("group.create", {{"name", "Walkers"}})["id"];
  const Json own = Json::array({info["identity"]});
  EXPECT_EQ(engine.call("groups"), Json::array({{{"id", group}, {"name", "Walkers"}, {"members", own}}}));
  EXPECT_EQ(engine.call("group.members", {{"conv", group}}), Json({{"total", 1}, {"members", own}}));
  // An offset past the end gives an empty page, but the total still counts the whole group.
  EXPECT_EQ(engine.call("group.members", {{"conv", group}, {"offset", 5}}),
            Json({{"total", 1}, {"members", Json::array()}}));
  EXPECT_EQ(engine.call("group.members", {{"conv", id16}}), Json({{"total", 0}, {"members", Json::array()}}));

  // The secret depends on the label and the epoch: asking again with the same label gives the same
  // one, and another label gives another key.
  const Json secret = engine.call("group.exporter", {{"conv", group}, {"label", "calls"}});
  EXPECT_EQ(engine.call("group.exporter", {{"conv", group}, {"label", "calls"}}), secret);
  EXPECT_NE(engine.call("group.exporter", {{"conv", group}, {"label", "other"}})["key"], secret["key"]);
  EXPECT_EQ(engine.error_of("group.exporter", {{"conv", id16}, {"label", "calls"}}),
            "NO_GROUP: not a member of this group");
  // An update moves the group to its next epoch even when its creator is the only member, as the
  // next line shows.
  EXPECT_EQ(engine.call("group.update", {{"conv", group}}), Json({{"ok", true}}));
  EXPECT_EQ(engine.call("group.exporter", {{"conv", group}, {"label", "calls"}})["epoch"], 1);
  EXPECT_EQ(engine.call("group.update", {{"conv", id16}}), Json({{"ok", false}}));
  // Removing oneself is refused here, since leaving has its own request, and so is removing a key
  // that is not a member.
  EXPECT_EQ(engine.call("group.remove", {{"conv", group}, {"member", info["identity"]}}), Json({{"ok", false}}));
  EXPECT_EQ(engine.call("group.remove", {{"conv", group}, {"member", key32}}), Json({{"ok", false}}));

  // This is also the answer for a group the engine does not know: version 0 and no creator, not an
  // error.
  const Json unset{{"version", 0},        {"creator", nullptr},  {"admins", Json::array()},
                   {"sendAdmins", false}, {"infoAdmins", false}, {"annAdmins", false}};
  EXPECT_EQ(engine.call("group.policy", {{"conv", id16}}), unset);
  // The first accepted change makes version 1, and each one after it adds one. That is where the
  // expected 2 and 3 below come from.
  ASSERT_EQ(engine.call("group.setPolicy", {{"conv", group}, {"admins", Json::array({key32})}, {"annAdmins", true}}),
            Json({{"ok", true}}));
  // Without "annAdmins" the announce flag stays; a key that is no member is not kept.
  ASSERT_EQ(engine.call("group.setPolicy", {{"conv", group}, {"admins", Json::array({key32})}, {"sendAdmins", true}}),
            Json({{"ok", true}}));
  Json set = unset;
  // The announce flag comes from the first change and the send flag from the second. The admins
  // stay empty because the key that was named is not a member.
  set.update({{"version", 2}, {"creator", info["identity"]}, {"sendAdmins", true}, {"annAdmins", true}});
  EXPECT_EQ(engine.call("group.policy", {{"conv", group}}), set);
  // What a change leaves out stays as it was.
  ASSERT_EQ(engine.call("group.setPolicy", {{"conv", group}, {"infoAdmins", true}}), Json({{"ok", true}}));
  set.update({{"version", 3}, {"infoAdmins", true}});
  EXPECT_EQ(engine.call("group.policy", {{"conv", group}}), set);
  EXPECT_EQ(engine.error_of("group.setPolicy", {{"conv", id16}, {"admins", Json::array()}}),
            "NOT_CREATOR: only the group creator can change admins and settings");

  EXPECT_EQ(engine.call("group.leave", {{"conv", group}}), Json({{"ok", true}}));
  // Leaving a group that the engine has never seen succeeds as well, so a repeated or late request
  // does no harm.
  EXPECT_EQ(engine.call("group.leave", {{"conv", id16}}), Json({{"ok", true}}));
  // A group that was left stays in the list under its name, with no members and marked as left.
  EXPECT_EQ(engine.call("groups"),
            Json::array({{{"id", group}, {"name", "Walkers"}, {"members", Json::array()}, {"left", true}}}));
}

TEST_F(Methods, KeepsThePagesValues) {
  for (const char* key : {"a.1", "a.2", "b"}) engine.call("meta.put", {{"key", key}, {"value", key}});
  // A put without a value deletes the key.
  engine.call("meta.put", {{"key", "a.2"}});
  // Whatever is read from here on must have been stored, the deletion of "a.2" included.
  engine.restart();
  EXPECT_EQ(engine.call("meta.all", {{"prefix", "a."}}), Json({{"a.1", "a.1"}}));
  EXPECT_EQ(engine.call("meta.all", {{"prefix", "c"}}), Json::object());
  EXPECT_EQ(engine.call("meta.get", {{"key", "b"}})["value"], "b");
  // A key that is not there gives null, which a caller can tell from an empty string.
  EXPECT_EQ(engine.call("meta.get", {{"key", "a.2"}}), Json({{"value", nullptr}}));
}

TEST_F(Methods, SignsOnlyUnderItsLabel) {
  // The signature covers a fixed label followed by the text. A signature over the bare text would
  // fail the check below, so this method cannot be used to sign arbitrary bytes under the identity
  // key.
  Json signed_text = engine.call("identity.sign", {{"msg", "hello"}});
  EXPECT_TRUE(crypto::ed25519_verify(*IdentityKey::from_hex(info["identity"].get<std::string>()),
                                     "jsjvvq/s7/eci-fpd|hello", test::unhex(signed_text["sig"].get<std::string>())));
  for (const auto& [text, valid] : {std::pair{"hello", true}, {"hullo", false}}) {
    // The reply to the signing request serves as the parameters for the check, with only the text
    // replaced. With a single letter changed, the same signature must no longer match.
    signed_text["msg"] = text;
    EXPECT_EQ(engine.call("identity.verify", signed_text), ok(valid));
  }
}

// Second opinion: @noble/hashes argon2id with t 2, m 19,456 KiB, p 1 and 32 bytes out.
TEST_F(Methods, APasscodeIsHashedSlowlyAndAShortSaltIsStretched) {
  // Argon2 takes no salt under 8 bytes, and "short" has five, so it cannot be used as it stands.
  // Its row pins the result of the stretching: any other way to lengthen the salt would give a
  // different hash.
  const std::pair<std::string, std::string> cases[] = {
      {"tavrin-meet-pc-v2|abc", "6e88caa214ee19ad7d88b821697567d45f38318f08d67056ef2c8e420788c50f"},
      {"short", "e675e5f5b2629dfc8ef72a2c9d8a1ee1fae520d0a97e90cb2671448b03fd0248"},
  };
  for (const auto& [salt, hash] : cases) {
    EXPECT_EQ(engine.call("crypto.passcodeHash", {{"passcode", "1234"}, {"salt", salt}}), Json({{"hash", hash}}));
  }
  EXPECT_EQ(engine.error_of("crypto.passcodeHash", {{"passcode", "1234"}}), "invalid argument: missing salt");
}

TEST_F(Methods, AnInviteForManyIsRotatedAndRevoked) {
  const auto lifetime_s = [&](std::uint64_t ttl_ms) {
    // The expiry is in milliseconds and std::time counts seconds, hence the division.
    const std::uint64_t expiry = engine.call("invite.create", {{"ttlMs", ttl_ms}})["expiresAt"];
    return static_cast<double>(expiry / 1000 - std::time(nullptr));
  };
  // A lifetime of one second is raised to a minute. The tolerance leaves room for a slow machine.
  EXPECT_NEAR(lifetime_s(1000), 60, 30);
  // The largest number is cut to one day. If it were added to the present time before being cut,
  // the sum would wrap around and the expiry would lie in the past.
  EXPECT_NEAR(lifetime_s(UINT64_MAX), 86'400, 30);

  const Json first =
      engine.call("invite.create", {{"kind", "live"}, {"target", id16}, {"maxUses", 10}, {"approval", true}});
  EXPECT_EQ(first["multi"], true);
  // The reply from creating an invite can be passed on whole, because it contains the id that
  // these methods ask for.
  EXPECT_EQ(engine.call("invite.info", first), Json({{"kind", "live"},
                                                     {"target", id16},
                                                     {"expiresAt", first["expiresAt"]},
                                                     {"uses", 0},
                                                     {"maxUses", 10},
                                                     {"approval", true},
                                                     {"revoked", false},
                                                     {"state", "open"}}));
  // Rotating revokes the old invite and returns a new one with an id of its own, so the two are
  // then looked up separately.
  const Json second = engine.call("invite.rotate", first);
  EXPECT_EQ(engine.call("invite.info", first)["state"], "revoked");
  EXPECT_EQ(engine.call("invite.info", second)["state"], "open");
  engine.call("invite.revoke", second);
  EXPECT_EQ(engine.call("invite.info", second)["state"], "revoked");
}

TEST_F(Methods, PowerAndForegroundSetTheDutyLevel) {
  EXPECT_EQ(engine.call("net")["quiet"], 1);
  EXPECT_EQ(engine.call("net")["mlNodes"], 0) << "no part in the Mainline DHT without a contact to look for";
  EXPECT_EQ(engine.call("net")["relayServe"]["powerOk"], true);
  // The number 0 is not the value false, so the engine takes itself to be in the foreground and
  // its level goes from 1 down to 0.
  engine.call("foreground", {{"foreground", 0}});
  EXPECT_EQ(engine.call("net")["quiet"], 0) << "only false switches off";
  // A low battery outweighs both the charger and the unmetered network, and being in the
  // foreground as well: the level rises to 3 and relaying for others ends.
  engine.call("power", {{"charging", true}, {"unmetered", true}, {"batteryLow", true}});
  EXPECT_EQ(engine.call("net")["quiet"], 3);
  EXPECT_EQ(engine.call("net")["relayServe"]["powerOk"], false);
}

TEST_F(Methods, APollIsCountedFromItsMessages) {
  const std::string me = info["identity"];
  const std::string conv = direct_conversation_id(*IdentityKey::from_hex(me), *IdentityKey::from_hex(key32)).hex();
  const auto post = [&](const std::string& body) -> std::string {
    return engine.call("send", {{"conv", conv}, {"body", body}, {"peer", key32}})["id"];
  };
  const auto tally = [&](const std::string& poll) {
    return engine.call("poll.tally", {{"conv", conv}, {"poll", poll}});
  };
  const auto vote = [&](const std::string& poll, const Json& choices) {
    // Each vote a millisecond after the last, so that which came later is not left to the ids.
    std::this_thread::sleep_for(std::chrono::milliseconds{2});
    post(Json{{"t", "vote"}, {"poll", poll}, {"c", choices}}.dump());
  };

  // One option too few, the same option twice, a blank question, a question of 301 characters and
  // an option of 101. All of them can be sent, since sending does not look into the body; it is
  // the count that turns them down.
  for (const Json& invalid : {Json{{"t", "poll"}, {"q", "Lunch?"}, {"o", {"Soup"}}},
                              Json{{"t", "poll"}, {"q", "Lunch?"}, {"o", {"Soup", "Soup"}}},
                              Json{{"t", "poll"}, {"q", " "}, {"o", {"Soup", "Rice"}}},
                              Json{{"t", "poll"}, {"q", std::string(301, 'q')}, {"o", {"Soup", "Rice"}}},
                              Json{{"t", "poll"}, {"q", "Lunch?"}, {"o", {"Soup", std::string(101, 'r')}}}}) {
    EXPECT_EQ(engine.error_of("poll.tally", {{"conv", conv}, {"poll", post(invalid.dump())}}),
              "NO_POLL: unknown or invalid poll")
        << invalid;
  }
  // An id that belongs to no message gets the same answer as an invalid poll.
  EXPECT_EQ(engine.error_of("poll.tally", {{"conv", conv}, {"poll", id16}}), "NO_POLL: unknown or invalid poll");
  EXPECT_EQ(engine.error_of("poll.tally", {{"conv", conv}, {"poll", "zz"}}), "invalid argument: hex: zz");

  // The 7 is not a string and is left out before the options are numbered. Three remain, and
  // "Bread" has index 2, not 3.
  const std::string poll = post(R"({"t":"poll","q":"Lunch?","o":["Soup","Rice",7,"Bread"]})");
  EXPECT_EQ(tally(poll), (Json{{"counts", {0, 0, 0}},
                               {"voters", {Json::array(), Json::array(), Json::array()}},
                               {"total", 0},
                               {"closed", false}}));

  vote(poll, {1});
  // Neither this text, which merely contains the poll's id, nor the vote for another id on the
  // next line may change the count.
  post("not JSON " + poll);
  vote(id16, {0});
  EXPECT_EQ(tally(poll)["counts"], Json({0, 1, 0}));
  vote(poll, {0, 2});  // Two options in a single-choice poll: passed over.
  // There is no option 9. The vote is passed over like the one before it, and the earlier vote for
  // "Rice" still stands.
  vote(poll, {9});
  EXPECT_EQ(tally(poll)["counts"], Json({0, 1, 0}));
  // Entries that cannot be an option are dropped from a vote one by one. What is left is the
  // single choice 2, and it replaces the earlier vote of the same person.
  vote(poll, {2, "x", -1});
  EXPECT_EQ(
      tally(poll),
      (Json{{"counts", {0, 0, 1}}, {"voters", {Json::array(), Json::array(), {me}}}, {"total", 1}, {"closed", false}}));

  post(Json{{"t", "pollclose"}, {"poll", poll}}.dump());
  const Json closed = tally(poll);
  EXPECT_EQ(closed["closed"], true);
  EXPECT_EQ(closed["counts"], Json({0, 0, 1}));
  // Votes sent after the closing message no longer count, so the whole result must be unchanged,
  // not just the numbers.
  vote(poll, {0});
  EXPECT_EQ(tally(poll), closed);

  // The "m" flag allows more than one choice, so the kind of vote that was passed over above
  // counts here for both options.
  const std::string many = post(R"({"t":"poll","q":"Days","o":["Mon","Tue","Wed"],"m":true})");
  vote(many, {0, 2});
  EXPECT_EQ(tally(many)["counts"], Json({1, 0, 1}));
  // An empty vote takes the earlier one back, and the voter disappears from the total.
  vote(many, Json::array());
  EXPECT_EQ(tally(many)["total"], 0);
}

TEST_F(Methods, APollIsCountedAgainFromItsLogOnceTheCacheIsEmptied) {
  const std::string me = info["identity"];
  const std::string conv = direct_conversation_id(*IdentityKey::from_hex(me), *IdentityKey::from_hex(key32)).hex();
  const auto post = [&](const std::string& body) -> std::string {
    return engine.call("send", {{"conv", conv}, {"body", body}, {"peer", key32}})["id"];
  };
  const auto counts = [&](const std::string& poll) {
    return engine.call("poll.tally", {{"conv", conv}, {"poll", poll}})["counts"];
  };
  const std::string first = post(R"({"t":"poll","q":"Lunch?","o":["Soup","Rice"]})");
  post(Json{{"t", "vote"}, {"poll", first}, {"c", {1}}}.dump());
  EXPECT_EQ(counts(first), Json({0, 1}));
  // Messages about other things, then more polls than the cache keeps: the first is read again from the start.
  for (int i = 0; i < 300; ++i) post(Json{{"t", "text"}, {"text", std::to_string(i)}}.dump());
  // Counting each new poll puts it in the cache, which pushes the first one out.
  for (int i = 0; i < 257; ++i) {
    EXPECT_EQ(counts(post(R"({"t":"poll","q":"Again?","o":["Yes","No"]})")), Json({0, 0}));
  }
  EXPECT_EQ(counts(first), Json({0, 1}));
  // Keeps the second vote later than the first by its time, so that it is sure to replace it.
  std::this_thread::sleep_for(std::chrono::milliseconds{2});
  post(Json{{"t", "vote"}, {"poll", first}, {"c", {0}}}.dump());
  EXPECT_EQ(counts(first), Json({1, 0}));
  // Asked twice without a new message in between, the count must not take in the last vote a
  // second time.
  EXPECT_EQ(counts(first), Json({1, 0}));
}

/// The ids of the messages that a search finds, newest first.
std::vector<std::string> found(const test::LocalEngine& engine, Json params) {
  std::vector<std::string> ids;
  for (const Json& hit : engine.call("search", params)) ids.push_back(hit["id"]);
  return ids;
}

TEST_F(Methods, SearchFindsWhatTheChatShows) {
  const std::string other =
      direct_conversation_id(*IdentityKey::from_hex(info["identity"].get<std::string>()), *IdentityKey::from_hex(key32))
          .hex();
  // The peer is named on each send because the first message to the other conversation is what
  // opens it.
  const auto post = [&](const std::string& conv, const Json& body) -> std::string {
    return engine.call("send", {{"conv", conv}, {"body", body.dump()}, {"peer", key32}})["id"];
  };
  const auto search = [&](std::string_view q) { return found(engine, {{"q", q}}); };
  using testing::ElementsAre;
  using testing::IsEmpty;
  using testing::UnorderedElementsAre;

  const std::string lunch = post(saved, {{"t", "text"}, {"text", "Lunch at the Café?"}});
  const std::string there = post(other, {{"t", "text"}, {"text", "lunch is there"}});
  const std::string file = post(saved, {{"t", "file"}, {"name", "lunch-menu.pdf"}});
  // Its id is not kept, because no search may find it: the number 1 in "vo" makes a file
  // view-once. The next one has true there, which does not count, so it is found by name.
  post(saved, {{"t", "file"}, {"name", "lunch-secret.jpg"}, {"vo", 1}});
  const std::string not_once = post(saved, {{"t", "file"}, {"name", "lunch-open.jpg"}, {"vo", true}});
  const std::string poll = post(saved, {{"t", "poll"}, {"q", "Where?"}, {"o", {"Soup bar", 7, "Noodles"}}});
  const std::string card = post(saved, {{"t", "card"}, {"name", "Dana Noodleman"}});
  // A null in "live" means a fixed place, which can be found by its label. The next message has an
  // object there and is left out of the results.
  const std::string place = post(saved, {{"t", "loc"}, {"label", "Noodle street"}, {"live", nullptr}});
  post(saved, {{"t", "loc"}, {"label", "Noodle walk"}, {"live", {{"id", "w"}}}});
  // Once dumped this is a JSON string rather than an object, so it has no field from which the
  // search could take a text.
  post(saved, "not JSON lunch");

  EXPECT_THAT(search("lunch"), UnorderedElementsAre(not_once, file, there, lunch));
  // The words may come in any order, match from their beginning and ignore case and accents:
  // "cafe" finds "Café" and "lun" finds "Lunch".
  EXPECT_THAT(search("cafe lun"), ElementsAre(lunch));
  // The two words stand in different options of the poll, so a message is matched as a whole.
  EXPECT_THAT(search("bar noodl"), ElementsAre(poll));
  EXPECT_THAT(search("noodle"), UnorderedElementsAre(place, card, poll));
  EXPECT_THAT(search("7"), IsEmpty());
  EXPECT_THAT(found(engine, {{"q", "lunch"}, {"conv", other}}), ElementsAre(there));
  // A conversation that is not a string is ignored, and all four matches come back. A string that
  // is not hex is an error.
  EXPECT_THAT(found(engine, {{"q", "lunch"}, {"conv", 5}}), testing::SizeIs(4));
  EXPECT_EQ(engine.error_of("search", {{"q", "lunch"}, {"conv", "zz"}}), "invalid argument: hex: zz");
  EXPECT_EQ(engine.error_of("search", {{"conv", other}}), "invalid argument: missing q");
  const Json hit = engine.call("search", {{"q", "there"}});
  const Json row = engine.call("messages", {{"conv", other}})[0];
  EXPECT_EQ(hit, Json::array({{{"conv", other}, {"id", there}, {"ts", row["ts"]}}}));

  // Edits and deletions count from the author alone; a deleted text stays deleted.
  post(saved, {{"t", "edit"}, {"target", lunch}, {"text", "Dinner at eight"}});
  EXPECT_THAT(search("cafe"), IsEmpty());
  EXPECT_THAT(search("dinner"), ElementsAre(lunch));
  // An edit applies to texts alone. The file message does not take on the new word, and the search
  // still finds only the edited text.
  post(saved, {{"t", "edit"}, {"target", file}, {"text", "dinner"}});
  EXPECT_THAT(search("dinner"), ElementsAre(lunch));
  const IdentityKey stranger = *IdentityKey::from_hex(key32);
  // Requests can only write under the engine's own identity. To get messages from someone else,
  // entries are composed on the engine's thread, given another author and stored directly.
  const auto stored = engine.handle->call([&](Client& client, Instant now) {
    std::size_t count = 0;
    for (const Json& body :
         {Json{{"t", "del"}, {"target", there}}, Json{{"t", "edit"}, {"target", there}, {"text", "x"}}}) {
      const ConvId conv = *ConvId::from_hex(other);
      MessageEntry entry =
          client.conversations.compose(now, conv, os_random().draw<MessageId>(), bytes_of(body.dump()));
      entry.author = stranger;
      count += client.conversations.store(conv, std::move(entry)) == Conversations::Stored::New;
    }
    return count;
  });
  // Both must really be in the log. Otherwise the next search would pass because nothing had
  // arrived, not because a stranger's edit and deletion are ignored.
  ASSERT_EQ(stored, 2);
  EXPECT_THAT(search("there"), ElementsAre(there));
  post(other, {{"t", "del"}, {"target", there}});
  post(other, {{"t", "edit"}, {"target", there}, {"text", "back again"}});
  EXPECT_THAT(search("there"), IsEmpty());
  EXPECT_THAT(search("back"), IsEmpty());

  // A message taken out of the log is no longer found.
  engine.call("message.forget", {{"conv", saved}, {"id", card}});
  EXPECT_THAT(search("noodle"), UnorderedElementsAre(place, poll));

  // One more than the largest page, so that the upper limit of 500 shows.
  for (int i = 0; i < 501; ++i) post(other, {{"t", "text"}, {"text", "many " + std::to_string(i)}});
  const auto hits = [&](const Json& limit) { return engine.call("search", {{"q", "many"}, {"limit", limit}}).size(); };
  EXPECT_EQ(hits(10'000), 500);
  // A negative limit and one that is not a number both fall back to 50.
  EXPECT_EQ(hits(-1), 50);
  EXPECT_EQ(hits("10"), 50);
  EXPECT_EQ(hits(3), 3);

  // Built anew after a restart.
  engine.restart();
  // The deleted card must stay out of the index when it is built again.
  EXPECT_THAT(found(engine, {{"q", "noodle"}}), UnorderedElementsAre(place, poll));
}

TEST_F(Methods, ALongHistoryIsSearchedWhole) {
  // More than the engine hands over at a time, twice.
  constexpr int count = 2'100;
  std::vector<std::string> ids;
  // Storing everything in one call on the engine's thread spares 2,100 separate requests. It stops
  // at the first message that is not stored as new.
  const bool stored =
      engine.handle
          ->call([&](Client& client, Instant now) {
            const ConvId conv = *ConvId::from_hex(saved);
            for (int i = 0; i < count; ++i) {
              const MessageId id = os_random().draw<MessageId>();
              ids.push_back(id.hex());
              const std::string body = Json{{"t", "text"}, {"text", "bulk " + std::to_string(i)}}.dump();
              if (client.conversations.store(conv, client.conversations.compose(now, conv, id, bytes_of(body))) !=
                  Conversations::Stored::New) {
                return false;
              }
            }
            return true;
          })
          .value();
  ASSERT_TRUE(stored);
  // The first and last messages, and those on either side of 1,024 and 2,048, where a slip between
  // two portions would lose or repeat one.
  for (const int i : {0, 1'023, 1'024, 2'047, 2'048, count - 1}) {
    // Search words match by prefix, yet each of these finds one message: no other number here
    // begins with 0, and the rest already have four digits, the most that occur.
    EXPECT_THAT(found(engine, {{"q", "bulk " + std::to_string(i)}}), testing::ElementsAre(ids[i])) << i;
  }
  EXPECT_EQ(engine.call("search", {{"q", "bulk"}, {"limit", 500}}).size(), 500);
}

TEST_F(Methods, AViewOnceMessageIsConsumedOnce) {
  const test::TempDir folder;
  const std::filesystem::path shown = folder / "shown.jpg";
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before the engine is told of it.
  std::ofstream{shown} << "picture";
  const std::string once = send(R"({"t":"file","name":"a.jpg","vo":1})");
  const std::string plain = send(R"({"t":"file","name":"b.jpg","vo":true})");
  const auto consume = [&](const std::string& id) {
    return engine.error_of("viewonce.consume", {{"conv", saved}, {"id", id}, {"path", shown.string()}});
  };
  const auto opened = [&](const std::string& id) { return engine.call("viewonce.state", {{"id", id}})["opened"]; };

  EXPECT_EQ(consume(plain), "NOT_VIEW_ONCE: not a view-once message");
  EXPECT_EQ(consume(id16), "NOT_VIEW_ONCE: not a view-once message");
  // Both refusals came before anything was deleted.
  EXPECT_TRUE(std::filesystem::exists(shown));
  EXPECT_EQ(opened(once), false);
  // Consuming removes the shown file and the message itself and records that the id was opened.
  EXPECT_EQ(consume(once), "");
  EXPECT_FALSE(std::filesystem::exists(shown));
  EXPECT_EQ(opened(once), true);
  EXPECT_EQ(consume(once), "NOT_VIEW_ONCE: not a view-once message");
  // Only the message that was not view-once is left.
  EXPECT_EQ(engine.call("messages", {{"conv", saved}}).size(), 1);
  EXPECT_EQ(engine.error_of("viewonce.consume", {{"conv", saved}, {"id", "zz"}}), "invalid argument: hex: zz");
  engine.restart();
  // The record does not depend on the message, which is gone, and it must survive a restart so
  // that the message cannot pass for unopened.
  EXPECT_EQ(opened(once), true);
}

TEST_F(Methods, ANotificationIsAsLoudAsItsMentions) {
  const std::string me = info["identity"];
  // One unreadable key in the list does not spoil it: the engine goes on and finds its own
  // identity in third place.
  const std::string mention = send(Json{{"t", "text"}, {"text", "hi"}, {"m", {"zz", key32, me}}}.dump());
  const std::string others = send(Json{{"t", "text"}, {"text", "hi"}, {"m", {key32}}}.dump());
  // Not a group, so nobody here may call on everyone.
  const std::string all = send(Json{{"t", "text"}, {"text", "hi"}, {"all", true}}.dump());
  // A mention is heard even in a muted chat, unless "mentionNotify" is false. Only the bool
  // counts, so "no" leaves mentions on. For an id with no stored message the level is "normal"
  // even when the chat is muted.
  const std::tuple<std::string, Json, std::string> cases[] = {
      {mention, {}, "mention"},
      {mention, {{"muted", true}}, "mention"},
      {mention, {{"muted", true}, {"mentionNotify", false}}, "silent"},
      {mention, {{"mentionNotify", false}}, "normal"},
      {mention, {{"mentionNotify", "no"}}, "mention"},
      {others, {}, "normal"},
      {others, {{"muted", true}}, "silent"},
      {all, {}, "normal"},
      {all, {{"muted", true}}, "silent"},
      {id16, {}, "normal"},
      {id16, {{"muted", true}}, "normal"},
      {"not an id", {{"muted", true}}, "normal"},
  };
  for (const auto& [id, flags, level] : cases) {
    Json params = flags;
    params["conv"] = saved;
    params["id"] = id;
    EXPECT_EQ(engine.call("notify.classify", params), Json({{"level", level}})) << id << flags;
  }
  std::string upper = mention;
  // The character goes in as unsigned because std::toupper is undefined for negative values.
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
  // Ids are matched in lower case only, so the same id in capitals counts as an unknown one and
  // the mention is not seen.
  EXPECT_EQ(engine.call("notify.classify", {{"conv", saved}, {"id", upper}})["level"], "normal");
  EXPECT_EQ(engine.error_of("notify.classify", {{"conv", saved}}), "invalid argument: missing id");
}

/// A GIF of so many frames, each a one-pixel image with a little data.
std::string gif_of(std::uint16_t width, std::uint16_t height, std::uint32_t frames) {
  // GIF stores its 16-bit numbers with the low byte first.
  const auto u16 = [](std::uint16_t value) { return std::string{char(value & 0xff), char(value >> 8)}; };
  std::string file = "GIF89a" + u16(width) + u16(height) + std::string{"\0\0\0", 3};
  for (std::uint32_t frame = 0; frame < frames; ++frame) {
    // Both this string and the one above contain zero bytes, so they are built with an explicit
    // length; without it they would end at the first zero.
    file += "\x2c" + u16(0) + u16(0) + u16(1) + u16(1) + std::string{"\0\x02\x02\x4c\x01\0", 6};
  }
  return file + "\x3b";
}

TEST_F(Methods, AGifIsProbedBeforeItPlays) {
  const test::TempDir folder;
  const auto probe = [&](const std::string& contents) {
    const std::filesystem::path path = folder / "probe.gif";
    // Each probe writes to the same path, so the old contents are cut off first. The stream closes
    // with the statement, before the engine opens the file.
    std::ofstream{path, std::ios::binary | std::ios::trunc} << contents;
    return engine.call("gif.info", {{"path", path.string()}});
  };
  // Exactly at both limits a picture still plays by itself. The next two go over by one, first in
  // width and then in frames.
  EXPECT_EQ(probe(gif_of(4096, 4096, 1000)),
            Json({{"gif", true}, {"w", 4096}, {"h", 4096}, {"frames", 1000}, {"autoplay", true}}));
  EXPECT_EQ(probe(gif_of(4097, 4096, 1))["autoplay"], false);
  EXPECT_EQ(probe(gif_of(16, 16, 1001))["autoplay"], false);
  // A file of another kind is an ordinary answer without a size, while a file that cannot be
  // opened is an error.
  EXPECT_EQ(probe("PNG not a gif"), Json({{"gif", false}}));
  EXPECT_EQ(engine.error_of("gif.info", {{"path", (folder / "none.gif").string()}}), "io: No such file or directory");
  EXPECT_EQ(engine.error_of("gif.info"), "invalid argument: missing path");
}

}  // namespace
}  // namespace tvq::ffi
