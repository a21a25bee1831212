// The page's call core, through the request API of a real engine.
#include <gmock/gmock.h>

#include "support/call/signing.hpp"
#include "support/local_engine.hpp"
#include "tvq/foundation/base64.hpp"

namespace tvq {
namespace {

using test::LocalEngine;

// The fixture gives each test an engine of its own, so ban lists, held evictions and open swarms
// do not pass from one test to the next. Requests go in by method name with JSON parameters;
// call() yields the reply and error_of() the error's text.
class CallCore : public testing::Test {
 protected:
  LocalEngine engine;
};

TEST_F(CallCore, ReachesThePlanHashesSharedWithThePage) {
  const Json file = json::parse(test::read_file("tests/data/call_plans.json")).value();
  for (const Json& story : file["cases"]) {
    // Null until the first reply; from then on each step starts from the plan the step before it
    // returned.
    Json plan;
    for (const Json& step : story["steps"]) {
      SCOPED_TRACE(json::dump(story["name"]) + json::dump(step));
      Json reply;
      if (step.contains("dead")) {
        reply = engine.call("call.removeFromPlan",
                            {{"plan", plan}, {"dead", step["dead"]}, {"fallbackRoot", step["fallbackRoot"]}});
      } else {
        Json params = step;
        params["members"] = Json::array();
        // The two numbers bound a half-open range of the pool: [0, 3] takes members 0, 1 and 2.
        for (std::size_t i = step["members"][0]; i < step["members"][1]; ++i) {
          const Json& member = file["pool"][i];
          params["members"].push_back(member["id"]);
          // A member without metrics is still listed among the members, but has no entry under
          // metrics.
          if (!member.contains("metrics")) continue;
          Json& metrics = params["metrics"][member["id"].get<std::string>()] = member["metrics"];
          // Scales the copy in the parameters, not the pool, so scales do not pile up over the
          // steps: 1000 with a scale of 0.5 is sent as 500, and the next step starts from 1000
          // again.
          metrics["uploadKbps"] = metrics["uploadKbps"].get<double>() * step.value("uploadScale", 1.0);
        }
        params["opts"] = story["opts"];
        // The first step leaves prev out altogether instead of sending null.
        if (!plan.is_null()) params["prev"] = plan;
        reply = engine.call("call.plan", params);
      }
      // Stops at the first mismatch, since later steps build on this plan and would fail with it.
      ASSERT_EQ(reply["hash"], step["hash"]);
      plan = reply["plan"];
    }
  }
  EXPECT_EQ(engine.error_of("call.removeFromPlan", {{"plan", 3}}), "BAD: plan");
  EXPECT_EQ(engine.error_of("call.nothing"), "UNKNOWN_METHOD: call.nothing");
}

TEST_F(CallCore, KeepsBanListsAndHeldEvictionsPerMeeting) {
  EXPECT_EQ(engine.error_of("call.ban", {{"meetingId", "m"}, {"op", "add"}}), "BAD: id");
  // The 3 is not a string and is skipped without failing the rest of the list.
  engine.call("call.ban", {{"meetingId", "m"}, {"op", "load"}, {"list", {"a", "b", 3}}});
  engine.call("call.ban", {{"meetingId", "m"}, {"op", "add"}, {"id", "c"}});
  engine.call("call.ban", {{"meetingId", "m"}, {"op", "remove"}, {"id", "a"}});
  // The reply to drop still carries the list: a and b were loaded, c added and a removed.
  EXPECT_EQ(engine.call("call.ban", {{"meetingId", "m"}, {"op", "drop"}})["ban"], Json({"b", "c"}));
  EXPECT_EQ(engine.call("call.ban", {{"meetingId", "other"}})["ban"], Json::array());

  EXPECT_EQ(engine.call("call.evict", {{"meetingId", "m"}, {"now", 1000}, {"suspectsLeft", 2}, {"id", "x"}}),
            Json({{"holdUntil", 2500}}));
  // The first eviction at 1000 set the deadline to 2500, and a second one at 1001 joins it without
  // moving it to 2501.
  EXPECT_EQ(engine.call("call.evict", {{"meetingId", "m"}, {"now", 1001}, {"suspectsLeft", 1}, {"id", "y"}}),
            Json({{"holdUntil", 2500}}));
  // With no suspects left the held evictions are committed at once, well before 2500, and in the
  // order they came.
  EXPECT_EQ(engine.call("call.evict", {{"meetingId", "m"}, {"now", 1002}, {"suspectsLeft", 0}}),
            Json({{"commit", {"x", "y"}}}));
  // What was committed is not handed out a second time.
  EXPECT_EQ(engine.call("call.evict", {{"meetingId", "m"}, {"now", 1003}})["commit"], Json::array());
}

TEST_F(CallCore, TheLiveMethodsReadTheMeetingFirstAndCountEveryRequest) {
  // 64 hex digits, the length of a 32-byte key; it serves below as base key and as host key.
  const std::string host(64, 'a');
  // Each request adds what the one before lacked: the parameters are read before the swarm is
  // looked up.
  EXPECT_EQ(engine.error_of("live.swarm.key"), "BAD: meetingId");
  EXPECT_EQ(engine.error_of("live.swarm.key", {{"meetingId", "m"}}), "BAD: baseKey");
  EXPECT_EQ(engine.error_of("live.swarm.key", {{"meetingId", "m"}, {"baseKey", host}}), "NO_SWARM: not open");
  EXPECT_EQ(engine.error_of("live.swarm.stats"), "BAD: meetingId");
  EXPECT_EQ(engine.error_of("live.edge.stats"), "NO_EDGE: live.edge.open first");
  // This is 2^63, one more than a signed 64-bit integer holds. It must be refused, not wrapped to
  // a negative epoch.
  const Json big_epoch = {{"e", 9'223'372'036'854'775'808ULL}, {"k", Json::array()}};
  EXPECT_EQ(engine.error_of("live.edge.source", {{"card", {{"c", "x"}, {"s", "y"}}}, {"keys", {big_epoch}}}), "BAD: e");

  engine.call("live.swarm.open", {{"meetingId", "m"}, {"hostSigPub", host}});
  // Reading the counter is a request too and counts itself.
  const auto counted = [&] { return engine.call("live.swarm.stats", {{"meetingId", "m"}})["bridgeCalls"].get<int>(); };
  const int before = counted();
  std::ignore = engine.error_of("live.swarm.key", {{"meetingId", "m"}});
  std::ignore = engine.error_of("live.edge.source");
  std::ignore = engine.error_of("call.chain.compare");
  // Three failed requests and the reading itself make four. Failing, or belonging to another group
  // of methods, does not keep a request from being counted.
  EXPECT_EQ(counted(), before + 4);
  engine.call("live.swarm.close", {{"meetingId", "m"}});
  EXPECT_EQ(engine.error_of("live.swarm.stats", {{"meetingId", "m"}}), "NO_SWARM: not open");
}

TEST_F(CallCore, RefusesForgedStagesAndChains) {
  const CallIdentity host = test::call_identity(1);
  const call::StageCard card = test::signed_card(host, test::stage_of(host, 4));
  const Json params{{"card", {{"c", card.content}, {"s", card.signature}}},
                    {"meetingId", test::meeting},
                    {"inviteHostSigPub", host.public_key().hex()}};
  const Json stage = engine.call("call.stage.verify", params);
  EXPECT_EQ(stage["v"], 4);
  EXPECT_EQ(stage["r"], Json::array());
  Json base64_key = params;
  // The host's key may come in hex or in base64, and both methods must give the same view of the
  // card.
  base64_key["inviteHostSigPub"] = base64_encode(host.public_key());
  EXPECT_EQ(engine.call("live.card.verify", base64_key), stage);

  Json forged = params;
  // The card is unchanged and properly signed; it fails because the invite names another host's
  // key.
  forged["inviteHostSigPub"] = test::call_identity(2).public_key().hex();
  EXPECT_EQ(engine.error_of("call.stage.verify", forged), "BAD_STAGE: bad stage");
  EXPECT_EQ(engine.error_of("call.stage.verify", {{"meetingId", "m"}}), "BAD: c");

  // The host signs identity 3 in as successor, which the verified view must report.
  call::SuccessionCert link = test::signed_link(host, 2, {test::call_identity(3)});
  const Json chain = Json::array({Json::parse(link.to_json_text())});
  const Json view =
      engine.call("call.chain.verify",
                  {{"chain", chain}, {"meetingId", test::meeting}, {"inviteHostSigPub", host.public_key().hex()}});
  EXPECT_EQ(view["succ"], Json({test::call_identity(3).id()}));
  // Compares just the ten characters of the code and its colon; the wording after them is left
  // open.
  EXPECT_EQ(engine
                .error_of("call.chain.verify", {{"chain", chain},
                                                {"meetingId", test::meeting},
                                                {"inviteHostSigPub", test::call_identity(2).public_key().hex()}})
                .substr(0, 10),
            "BAD_CHAIN:");
  EXPECT_EQ(engine.call("call.chain.compare", {{"a", chain}, {"b", chain}})["cmp"], 0);
  EXPECT_EQ(engine.error_of("call.chain.compare", {{"a", 1}}), "BAD: a");
}

}  // namespace
}  // namespace tvq
