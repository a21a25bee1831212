// Any method with any parameters, on one running engine: each gives JSON or an error, and the engine lives on.
#include <fuzzer/FuzzedDataProvider.h>

#include "support/local_engine.hpp"
#include "tvq-ffi/config.hpp"
#include "tvq-ffi/methods/topics.hpp"

using namespace tvq;

namespace {

// Parameter names are picked from this table, since spelling one out by chance would waste nearly
// all inputs.
constexpr std::array names{
    "conv",    "id",      "identity", "peer",      "body",     "key",     "value",    "prefix",  "name",
    "limit",   "before",  "author",   "lamport",   "ts",       "on",      "code",     "attest",  "msg",
    "sig",     "link",    "asDevice", "kind",      "target",   "chatId",  "ttlMs",    "maxUses", "approval",
    "mode",    "state",   "handle",   "grant",     "once",     "invite",  "post",     "from",    "list",
    "admins",  "ids",     "peers",    "community", "groups",   "current", "announce", "a",       "subject",
    "qr",      "hours",   "tag",      "rssi",      "offer",    "accept",  "data",     "i",       "lat",
    "battery", "sinceMs", "token",    "verified",  "passcode", "salt",    "q",        "muted",   "mentionNotify",
    "ip"};

struct Subject {
  Subject() {
    for (const auto topic : ffi::topics) {
      for (const ffi::Method& method : topic()) methods.push_back(method.name);
    }
    // The sink is set before the first call, so events raised during the set-up are checked as
    // well.
    ffi::set_event_sink(*engine.handle, [](const std::string& event) {
      if (!json::parse(event)) fatal("an event is not JSON");
    });
    // Chance would never find an id that means something.
    const Json info = engine.call("info");
    const Json live = engine.call("invite.create", {{"kind", "live"}, {"target", info["saved"]}});
    const Json note = engine.call("send", {{"conv", info["saved"]}, {"body", "x"}});
    const Json once = engine.call("send", {{"conv", info["saved"]}, {"body", R"({"t":"file","name":"x","vo":1})"}});
    // The second engine lives only until the end of this statement, so its link is a well-formed
    // invite from someone else who is gone.
    known = Json::array({info["identity"], info["saved"], live["id"], live["link"], note["id"], once["id"],
                         std::string(64, '1'), test::LocalEngine{}.call("invite.create")["link"], "live", "link",
                         "lost", "everyone", "off"});
  }

  test::LocalEngine engine;
  // These views own no text, so the names in the method tables must outlive them.
  std::vector<std::string_view> methods;
  Json known;
};

// Once the input runs out, ConsumeBool gives false, which ends the loop. A name picked twice keeps
// its last value.
Json make_params(FuzzedDataProvider& input, const Json& known) {
  Json params = Json::object();
  while (input.ConsumeBool()) {
    Json& value = params[input.PickValueInArray(names)];
    if (input.ConsumeBool()) {
      value = known[input.ConsumeIntegralInRange<std::size_t>(0, known.size() - 1)];
    } else {
      const std::string text = input.ConsumeRandomLengthString();
      // Text that parses becomes that JSON value, and other text stays a string: 7 is a number,
      // while hello is a string.
      value = json::parse(text).value_or(text);
    }
  }
  return params;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One engine serves the whole run, so what a request leaves behind is there for later inputs,
  // and a failure may need the inputs before it to show again.
  static Subject subject;
  const std::string_view whole = text_of({data, size});
  (void)ffi::EngineConfig::parse(whole);

  FuzzedDataProvider input{data, size};
  // The method is drawn before the parameters. Changing the order of the draws changes what every
  // saved input means.
  const auto method = subject.methods[input.ConsumeIntegralInRange<std::size_t>(0, subject.methods.size() - 1)];
  // No name of a file is among the names, so no method reads or writes one.
  const auto result = ffi::request(*subject.engine.handle, method, json::dump(make_params(input, subject.known)));
  // A success must hold JSON. Any error is fine except the one that says the engine has stopped.
  if (result ? !json::parse(*result) : result == ffi::engine_stopped()) fatal(method);
  (void)ffi::request(*subject.engine.handle, "unread", whole);
  return 0;
}
