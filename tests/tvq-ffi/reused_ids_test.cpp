// Message ids are the sender's choice: requests that name a message by id and author reach that one message alone.
#include <gmock/gmock.h>

#include "support/local_engine.hpp"
#include "tvq-ffi/handle.hpp"
#include "tvq/client/client.hpp"

namespace tvq::ffi {
namespace {

// Two authors store a message under each of two shared ids in one conversation. Each later request
// names an id and an author, and its answer shows which of the two messages it reached.
TEST(ReusedIds, AMessageIsAddressedByIdAndAuthor) {
  test::LocalEngine engine;
  const Json info = engine.call("info");
  const std::string saved = info["saved"];
  const std::string me = info["identity"];
  // Sorts before every other key, so a lookup by id alone finds this author's message first.
  const IdentityKey other{};
  const MessageId poll = os_random().draw<MessageId>();
  const MessageId once = os_random().draw<MessageId>();
  // The other author's message comes first in the log, as one with a lower Lamport value does.
  ASSERT_TRUE(engine.handle
                  ->call([&](Client& client, Instant now) {
                    const ConvId conv = *ConvId::from_hex(saved);
                    // True only for a message the store takes as new, so a second author under a
                    // used id must not count as a duplicate.
                    const auto store = [&](MessageEntry message) {
                      return client.conversations.store(conv, std::move(message)) == Conversations::Stored::New;
                    };
                    const auto theirs = [&](const MessageId& id, std::uint64_t lamport, std::string_view body) {
                      return MessageEntry{{lamport, other, id}, unix_millis(now), to_bytes(bytes_of(body))};
                    };
                    // Composes as the engine's own identity, which is why no author is passed,
                    // unlike in `theirs`.
                    const auto mine = [&](const MessageId& id, std::string_view body) {
                      return client.conversations.compose(now, conv, id, bytes_of(body));
                    };
                    // The && chain fixes the order and stops at the first message that is not new,
                    // which then fails the assertion.
                    return store(theirs(poll, 1, R"({"t":"poll","q":"Taken?","o":["A","B","C"]})")) &&
                           store(theirs(once, 2, R"({"t":"file","name":"a.jpg","vo":1})")) &&
                           store(mine(poll, R"({"t":"poll","q":"Lunch?","o":["Soup","Rice"]})")) &&
                           store(mine(once, R"({"t":"text","text":"kept"})"));
                  })
                  .value());

  // The length of the counts tells the polls apart: two zeros for Soup and Rice, three for A, B
  // and C.
  EXPECT_EQ(engine.call("poll.tally", {{"conv", saved}, {"poll", poll.hex()}, {"author", me}})["counts"], Json({0, 0}));
  EXPECT_EQ(engine.call("poll.tally", {{"conv", saved}, {"poll", poll.hex()}, {"author", other.hex()}})["counts"],
            Json({0, 0, 0}));

  // This engine's own message under the id is plain text, so the refusal shows that the other
  // author's file with "vo":1 was not picked.
  EXPECT_EQ(engine.error_of("viewonce.consume", {{"conv", saved}, {"id", once.hex()}, {"author", me}}),
            "NOT_VIEW_ONCE: not a view-once message");
  EXPECT_EQ(engine.call("message.forget", {{"conv", saved}, {"id", poll.hex()}, {"author", other.hex()}}),
            Json({{"deleted", true}}));
  const auto authors = [&] {
    std::vector<std::pair<std::string, std::string>> left;
    for (const Json& row : engine.call("messages", {{"conv", saved}})) left.emplace_back(row["id"], row["author"]);
    return left;
  };
  // Three of the four messages remain: the forget took the other author's poll and left the
  // engine's own under the same id.
  EXPECT_THAT(authors(), testing::UnorderedElementsAre(std::pair{poll.hex(), me}, std::pair{once.hex(), other.hex()},
                                                       std::pair{once.hex(), me}));
  // An empty error text means success; the consumed file then leaves the list.
  EXPECT_EQ(engine.error_of("viewonce.consume", {{"conv", saved}, {"id", once.hex()}, {"author", other.hex()}}), "");
  EXPECT_THAT(authors(), testing::UnorderedElementsAre(std::pair{poll.hex(), me}, std::pair{once.hex(), me}));
}

}  // namespace
}  // namespace tvq::ffi
