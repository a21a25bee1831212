// One real engine whose Saved Messages hold a long history with a live location share in it.
#include <benchmark/benchmark.h>

#include "measure.hpp"
#include "support/engine_process.hpp"
#include "tvq/client/client.hpp"
#include "tvq/runtime/engine_clock.hpp"
#include "tvq/storage/backup.hpp"
#include "tvq/storage/file_store.hpp"
#include "tvq/storage/shredding_store.hpp"

namespace {

using bench::median_of;
using bench::milliseconds_for;

using namespace tvq;
using test::EngineProcess;

constexpr std::string_view text_body =
    R"({"t":"text","text":"A message of an ordinary length, as people write them."})";
constexpr int stored_messages = 50'000;
/// One in so many messages moves the share on.
constexpr int update_every = 100;

// Sequence 0 opens the share and carries its duration; later ones carry "seq" instead and belong
// to it by the same id. Each moves 0.0001 degrees north, so sequence 10 lies at 48.201.
std::string location_body(int sequence) {
  Json live{{"id", "walk"}};
  if (sequence == 0) {
    live["dur"] = 28'800;
  } else {
    live["seq"] = sequence;
  }
  return Json{{"t", "loc"}, {"lat", 48.2 + sequence * 1e-4}, {"lon", 16.4}, {"live", live}}.dump();
}

/// The stopped engine's client.
std::unique_ptr<Client> open_client(const EngineProcess& engine) {
  const auto key = Secret<32>::from(test::unhex(EngineProcess::key_hex)).value();
  auto files = FileStore::open(engine.store_dir(), key, engine.store_dir().string() + ".ctr").value();
  return Client::open(std::make_unique<ShreddingStore>(std::move(files), os_random()), {}, os_random()).value();
}

/// Writes the history into the stopped engine's store, as the engine itself would, in one batch.
void write_history(const EngineProcess& engine, const ConvId& conv) {
  const auto client = open_client(engine);
  const Instant now = udp::now_micros();
  client->context.store->begin_batch();
  for (int i = 0; i < stored_messages; ++i) {
    // Messages 0, 100, 200 and so on to 49,900 belong to the share, with sequences 0 to 499. The
    // opening one is therefore the oldest message in the log.
    const std::string body = i % update_every == 0 ? location_body(i / update_every) : std::string{text_body};
    MessageEntry entry = client->conversations.compose(now, conv, os_random().draw<MessageId>(), bytes_of(body));
    // Anything but a new entry ends the run, as a shorter history would make the figures look
    // better than they are.
    if (client->conversations.store(conv, std::move(entry)) != Conversations::Stored::New) fatal("not stored");
  }
}

void live_location_in_a_long_log(benchmark::State& state) {
  for (auto _ : state) {
    EngineProcess ann;
    // Asked while the engine still runs; once it has stopped, the id of the conversation could not
    // be had from it.
    const std::string saved = ann.call("info")["saved"];
    ann.stop();
    write_history(ann, ConvId::from_hex(saved).value());
    ann.start();
    const Json params{{"conv", saved}};
    Json running;
    // The first call after the start, with nothing kept from an earlier one.
    state.counters["first_ms"] = milliseconds_for([&] { running = ann.call("location.live", params); });
    // One share is expected, at its newest position: 50,000 / 100 - 1 = 499. This keeps a quick
    // but wrong answer from passing as a good time.
    if (running.size() != 1 || running[0]["seq"] != stored_messages / update_every - 1) fatal(running.dump());
    state.counters["again_ms"] =
        median_of(21, [&] { return milliseconds_for([&] { ann.call("location.live", params); }); });
    // The send is outside the timed part. Each sample thus asks about a log that has grown by one
    // message since the last call.
    state.counters["after_new_ms"] = median_of(21, [&] {
      ann.send(saved, text_body);
      return milliseconds_for([&] { ann.call("location.live", params); });
    });
    // A call that does not ask for the share, to compare the others with: it has the same way to
    // the engine and back.
    state.counters["info_ms"] = median_of(21, [&] { return milliseconds_for([&] { ann.call("info"); }); });
  }
}

/// A backup of the whole store, staged as "backup.stage" leaves it, is applied by the next start.
void restore_of_a_long_history(benchmark::State& state) {
  for (auto _ : state) {
    EngineProcess ann;
    const std::string saved = ann.call("info")["saved"];
    ann.stop();
    write_history(ann, ConvId::from_hex(saved).value());
    {
      // The block closes this client, and its store with it, before the engine opens the same
      // directory again.
      const auto client = open_client(ann);
      const BackupSecret root{BackupKind::Recovery, client->account.account_root().value()};
      const Bytes file = backup::seal(backup::export_store(*client->context.store), root, os_random()).value();
      state.counters["backup_MB"] = static_cast<double>(file.size()) / 1e6;
      const auto staged = backup::stage_restore(*client->context.store, file, root);
      // The count must match the history written above, or the next start would be timed with less
      // to restore.
      if (!staged || staged->messages != stored_messages) fatal("not staged");
    }
    state.counters["start_with_restore_s"] = milliseconds_for([&] { ann.start(); }) / 1000;
    if (ann.call("location.live", {{"conv", saved}}).size() != 1) fatal("not restored");
    // The second start finds the restore already applied. The difference between
    // "start_with_restore_s" and "start_s" is what the restore costs.
    ann.stop();
    state.counters["start_s"] = milliseconds_for([&] { ann.start(); }) / 1000;
  }
}

/// The history that the other device of the account offers as a file, imported here.
void import_of_a_long_history(benchmark::State& state) {
  for (auto _ : state) {
    EngineProcess ann;
    EngineProcess laptop;
    // Makes the laptop a second device of Ann's account: it redeems a link as a device, Ann sees
    // it pending and approves it. Each step needs the one before.
    laptop.call("invite.redeem", {{"link", ann.call("invite.create", {{"kind", "link"}})["link"]}, {"asDevice", true}});
    ann.await_event("linkPending", {{"device", laptop.identity()}});
    ann.call("device.approve", {{"device", laptop.identity()}});
    // The devices' own first sync must be over before the history is written, so that the long
    // history reaches the laptop through the file.
    laptop.await_event("historySync", {{"done", true}});
    const std::string saved = ann.call("info")["saved"];
    ann.stop();
    write_history(ann, ConvId::from_hex(saved).value());
    ann.start();

    const test::TempDir folder;
    const std::string blob = folder / "history";
    Json offered;
    state.counters["offer_s"] = milliseconds_for([&] { offered = ann.call("history.offer", {{"path", blob}}); }) / 1000;
    state.counters["history_MB"] = static_cast<double>(offered["size"].get<std::uint64_t>()) / 1e6;
    // The laptop reads the file at the path where Ann wrote it, as both engines run on this
    // machine, and needs the key that came with the offer.
    const Json params{{"from", ann.identity()}, {"key", offered["key"]}, {"path", blob}};
    Json imported;
    state.counters["import_s"] = milliseconds_for([&] { imported = laptop.call("history.import", params); }) / 1000;
    // The laptop must report the full 50,000 messages; a partial import would give a time that
    // means nothing.
    if (imported["messages"] != stored_messages) fatal(imported.dump());
  }
}

BENCHMARK(live_location_in_a_long_log)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(restore_of_a_long_history)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(import_of_a_long_history)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
