// What a forgotten message brought goes with it, unless another message still names it.
#include <fstream>

#include <gmock/gmock.h>

#include "support/fixtures.hpp"
#include "support/local_engine.hpp"
#include "tvq-ffi/handle.hpp"
#include "tvq/client/client.hpp"

namespace tvq::ffi {
namespace {

// The two messages with the same body share one file, so the file must go with the second of them
// and not with the first.
TEST(ForgottenFiles, AFileIsServedUntilTheLastMessageThatNamesItIsForgotten) {
  test::LocalEngine engine;
  const std::string saved = engine.call("info")["saved"];
  const test::TempDir folder;
  // The temporary stream closes at the end of the statement, so the picture is on disk before it
  // is shared.
  std::ofstream{folder / "photo.png"} << "picture";
  const Json shared = engine.call("file.share", {{"path", (folder / "photo.png").string()}});
  const std::string body = Json{{"t", "file"}, {"name", "photo.png"}, {"manifest", shared["manifest"]}}.dump();
  const std::string first = engine.call("send", {{"conv", saved}, {"body", body}})["id"];
  const std::string copy = engine.call("send", {{"conv", saved}, {"body", body}})["id"];
  const std::string other = engine.call("send", {{"conv", saved}, {"body", R"({"t":"text","text":"hi"})"}})["id"];
  // Looks for the share's record directly in the engine's store, from within a call.
  const auto shares = [&] {
    return engine.handle
        ->call([&](Client& client, Instant) {
          return client.context.store->get("share/" + shared["file"].get<std::string>()).has_value();
        })
        .value();
  };

  // Forgetting a message without a file, and then one of the two that name it, leaves the share in
  // place.
  for (const std::string& id : {other, first}) engine.call("message.forget", {{"conv", saved}, {"id", id}});
  EXPECT_TRUE(shares());
  engine.call("message.forget", {{"conv", saved}, {"id", copy}});
  EXPECT_FALSE(shares());
}

}  // namespace
}  // namespace tvq::ffi
