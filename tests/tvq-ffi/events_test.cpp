/*
 * Checks how engine events become JSON text and how that text reaches the host's sink. The first
 * two tests use the encoder and the channel alone. The others raise events inside a real engine,
 * through a fixture that makes further calls until the events have been taken. Where a test
 * compares what its sinks collected, it lets go of the engine first, so that the vectors are read
 * only after delivery has ended.
 */
#include <future>

#include <gmock/gmock.h>

#include "support/local_engine.hpp"
#include "tvq-ffi/event_channel.hpp"
#include "tvq-ffi/event_json.hpp"
#include "tvq-ffi/event_pump.hpp"
#include "tvq-ffi/handle.hpp"
#include "tvq/client/client.hpp"

namespace tvq::ffi {
namespace {

using testing::ElementsAre;

const auto key = test::filled<IdentityKey>(0xAB);

/// With K for `key` and Z for sixteen zero bytes.
std::string abridged(std::string text) {
  // The search starts again from the beginning after each replacement, and ends because a single
  // letter cannot contain the digits looked for.
  for (const auto& [digits, letter] : {std::pair{key.hex(), "K"}, {ConvId{}.hex(), "Z"}}) {
    for (std::size_t at = 0; (at = text.find(digits)) != std::string::npos;) text.replace(at, digits.size(), letter);
  }
  return text;
}

// A byte that is not UTF-8 becomes the replacement character in a message body, while binary data
// goes out as hex or as padded base64: FB FF gives "+/8=". The two media kinds have no text form
// and encode as null.
TEST(EventJson, EncodesEachKindOfField) {
  // Keys in ascending byte order, "type" among them.
  const std::pair<EngineEvent, std::string_view> cases[] = {
      {event::Connected{key}, R"({"identity":"K","relayed":false,"type":"connected"})"},
      {event::Message{{}, key, {}, to_bytes("a\xFF\"")},
       R"({"body":"a�\"","conv":"Z","from":"K","id":"Z","type":"message"})"},
      {event::SelfRevoked{}, R"({"type":"selfRevoked"})"},
      {event::ClockSkew{-7}, R"({"peerAheadS":-7,"type":"clockSkew"})"},
      {event::InviteStatus{key, "pending"}, R"({"group":null,"inviter":"K","reason":"pending","type":"inviteStatus"})"},
      {event::DevicesChanged{key, {}, {key}}, R"({"account":"K","added":[],"revoked":["K"],"type":"devicesChanged"})"},
      {event::Typing{key, {}, TypingState::Recording},
       R"({"conv":"Z","identity":"K","on":true,"state":"recording","type":"typing"})"},
      {event::Wake{key, {1, 2}}, R"({"identity":"K","token":"0102","type":"wake"})"},
      {event::XferDiag{.downloads = 2, .uploads = 1, .down_bps = 3, .path = "direct"},
       R"({"cwnd":0,"downBps":3,"downloads":2,"lost":0,"path":"direct","rttMs":0,"sent":0,"type":"xferDiag","upBps":0,"uploads":1})"},
      {event::Meet{key, {0xFB, 0xFF}, true}, R"({"data":"+/8=","peer":"K","r":true,"type":"meet"})"},
      {event::Meet{key, {}, false}, R"({"data":"","peer":"K","r":false,"type":"meet"})"},
      {event::MeetMedia{key, {1}}, "null"},
      {event::MediaPacket{key, {1}}, "null"},
  };
  for (const auto& [event, text] : cases) EXPECT_EQ(abridged(json::dump(event_to_json(event))), text);
}

TEST(EventChannel, TextsThatWaitForASinkAreBoundedInNumberAndSize) {
  struct Case {
    std::size_t texts;
    std::size_t size;
    std::size_t kept;
  };
  constexpr std::size_t most = EventChannel::max_waiting_texts;
  constexpr std::size_t largest = EventChannel::max_waiting_bytes / 4;
  // The index adds one digit, so five texts of largest - 1 dots are each exactly a quarter of the
  // byte limit: four fit and the fifth is dropped. The last case fills the number limit exactly
  // and loses nothing.
  const Case cases[] = {{most + 100, 1, most}, {5, largest - 1, 4}, {most, 1, most}};
  for (const auto& [texts, size, kept] : cases) {
    EventChannel channel;
    for (std::size_t i = 0; i < texts; ++i) channel.send(std::to_string(i) + std::string(size, '.'));
    EXPECT_EQ(channel.dropped(), texts - kept);
    std::vector<std::string> seen;
    channel.set_sink([&](std::string text) { seen.push_back(text.substr(0, text.find('.'))); });
    // The vector is read right after this, so the test relies on the waiting texts having been
    // delivered when close returns.
    channel.close();
    ASSERT_EQ(seen.size(), kept);
    // The oldest texts are kept and the late ones dropped: what arrives runs from 0 to kept - 1
    // without a gap at either end.
    EXPECT_EQ(seen.front(), "0");
    EXPECT_EQ(seen.back(), std::to_string(kept - 1));
  }
}

class Events : public testing::Test {
 protected:
  void raise(std::initializer_list<EngineEvent> events) {
    // The events are pushed from within a call, so the client is touched only on the engine's own
    // turn.
    ASSERT_TRUE(engine.handle->call([&](Client& client, Instant) {
      for (const EngineEvent& event : events) client.context.push_event(event);
    }));
    // The events are taken at the end of the turn, which comes before the call after next.
    engine.call("info");
    engine.call("info");
  }

  static event::Meet packet(std::string_view data) { return {key, to_bytes(data)}; }

  // The sink keeps a reference to the vector, which must outlive it. Diagnostic events are skipped
  // because they may come at any time; an event without "data" is recorded as its whole text.
  static EventSink packets_into(std::vector<std::string>& seen) {
    return [&](const std::string& text) {
      const Json event = Json::parse(text);
      if (event["type"] != "diag") seen.push_back(event.value("data", text));
    };
  }

  test::LocalEngine engine;
};

// In base64 "1" to "4" read MQ==, Mg==, Mw== and NA==. The third packet was raised before the
// second sink was set, so it belongs to the first even if it is delivered later.
TEST_F(Events, WaitForTheFirstSinkAndThenGoToWhicheverWasSetWhenTheyWereRaised) {
  std::vector<std::string> first;
  std::vector<std::string> second;
  raise({packet("1"), packet("2")});
  set_event_sink(*engine.handle, packets_into(first));
  raise({packet("3")});
  set_event_sink(*engine.handle, packets_into(second));
  raise({packet("4")});
  engine.handle.reset();
  EXPECT_THAT(first, ElementsAre("MQ==", "Mg==", "Mw=="));
  EXPECT_THAT(second, ElementsAre("NA=="));
}

// Of the first five events only the empty packet and the 09 one arrive; the 0A packet, which would
// read "Cg==", and both media events do not.
TEST_F(Events, MediaAndWhatAServiceTakesNeverReachTheHost) {
  std::vector<std::string> seen;
  set_event_sink(*engine.handle, packets_into(seen));
  raise({packet(""), packet("\x09"), packet("\x0A"), event::MediaPacket{key, {1}}, event::MeetMedia{key, {1}}});

  EngineHandle& handle = *engine.handle;
  // The route is added on the engine's runtime, ahead of the next raise. By returning true for a
  // meet event it claims it, so the second 09 packet leaves no second "CQ==".
  handle.runtime().post([&] {
    handle.pump().add_route([](const EngineEvent& event) { return std::holds_alternative<event::Meet>(event); });
  });
  raise({packet("\x09")});
  engine.handle.reset();
  EXPECT_THAT(seen, ElementsAre("", "CQ=="));
}

TEST_F(Events, EdgeNewsRaisedWithoutASinkIsDropped) {
  // Joining through nobody loses the tree at once.
  const auto lose_the_tree = [&] {
    engine.call("live.edge.open", {{"meetingId", "m"}, {"inviteHostSigPub", key.hex()}});
    engine.call("live.edge.join", {{"entries", Json::array()}});
    engine.call("live.edge.close");
  };
  // Unlike the packets above, news from this first round does not wait for a sink; only the second
  // round is seen.
  lose_the_tree();
  std::vector<std::string> seen;
  set_event_sink(*engine.handle, packets_into(seen));
  lose_the_tree();
  engine.handle.reset();
  EXPECT_THAT(seen, ElementsAre(R"({"event":"lost","type":"edge"})"));
}

TEST_F(Events, ASinkMayDawdleMakeRequestsAndLetGoOfTheEngine) {
  std::promise<void> go_on;
  std::promise<bool> answered;
  // The sink owns a copy of the handle, which keeps the engine alive after the test drops its own.
  // Once that copy is gone it returns early, because a promise's future can be taken only once.
  set_event_sink(*engine.handle, [&, own = engine.handle](const std::string&) mutable {
    if (!own) return;
    go_on.get_future().wait();
    const bool served = request(*own, "info", "").has_value();
    own.reset();
    answered.set_value(served);
  });
  // The sink blocks until go_on is set, so the calls inside raise have to be answered while it is
  // still waiting.
  raise({packet("1")});
  // Dropped before the sink may go on, so that the sink's request runs on, and its reset releases,
  // the copy it holds itself.
  engine.handle.reset();
  go_on.set_value();
  EXPECT_TRUE(answered.get_future().get());
}

}  // namespace
}  // namespace tvq::ffi
