/*
 * Runs the engine host through the shell, feeds it request lines from a file on standard input and
 * compares its exit status and replies. Each run gets its own temporary folder, so the two tests
 * share no state.
 */
#include <gmock/gmock.h>

#include "support/engine_process.hpp"

namespace tvq {
namespace {

/// Its exit status, and what it printed other than events.
std::pair<int, std::string> run_host(const std::string& input, std::string_view key) {
  const test::TempDir folder;
  test::write_file(folder / "in", input);
  // The host's status is saved before grep runs, since grep would otherwise set the exit status.
  // Its standard error is merged in, so the message of a failed start is seen too.
  const std::string command = "cd " + folder.path().string() + " && " ENGINE_HOST " store " + std::string{key} +
                              " '' <in >all 2>&1; status=$?; grep -v '^{.event.:' all >out; exit $status";
  const int status = std::system(command.c_str());
  return {WEXITSTATUS(status), std::string{text_of(test::read_file(folder / "out"))}};
}

// The last request has no newline after it and must still be answered.
TEST(EngineHost, AnswersEveryLineInOrderAndStopsAtTheEndOfInput) {
  const auto [status, output] = run_host(R"({"id":1,"method":"meta.put","params":{"key":"a","value":"b"}}
{"id":2,"method":"x","params":{}}
nonsense
{"id":"last","method":"meta.all"})",
                                         test::EngineProcess::key_hex);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, R"({"id":1,"result":{}}
{"id":2,"error":"UNKNOWN_METHOD: x"}
{"id":null,"error":"invalid argument: missing method"}
{"id":"last","result":{"a":"b"}}
)");
}

// The key "00" is a single byte.
TEST(EngineHost, ReportsAFailedStart) {
  EXPECT_THAT(run_host("", "00"), testing::Pair(1, "invalid argument: device_key must be 32 bytes\n"));
}

}  // namespace
}  // namespace tvq
