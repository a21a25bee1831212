#include "tvq-ffi/config.hpp"
#include "tvq-ffi/handle.hpp"
#include "tvq-ffi/params.hpp"
#include "tvq/client/client.hpp"
#include "tvq/foundation/text.hpp"
#include "tvq/groups/group.hpp"
#include "tvq/runtime/engine_clock.hpp"
#include "tvq/storage/backup.hpp"
#include "tvq/storage/file_store.hpp"
#include "tvq/storage/shredding_store.hpp"

namespace tvq::ffi {
namespace {

namespace fs = std::filesystem;

/// How much of other people's mail this device holds.
constexpr std::size_t mailbox_budget = 64 << 20;

/// Beside the folder, so that putting back an older copy of the folder leaves it as it is.
fs::path counter_file(const fs::path& dir) {
  std::string name = dir.string();
  while (name.ends_with('/')) name.pop_back();
  return name + ".ctr";
}

/// The backed-up device may have gone on sending, and a group's message keys must never be used twice.
void move_generations_on(std::string_view key, Bytes& value) {
  if (!key.starts_with("group/") && !key.starts_with("gbase/")) return;
  if (const auto moved = skip_sending_generations(value, os_random())) {
    crypto::wipe(value);
    value = to_bytes(*moved);
  }
}

IoResult<std::unique_ptr<Client>> open_client(const fs::path& dir, const Secret<32>& key, const EngineConfig& config) {
  TVQ_TRY(files, FileStore::open(dir, key, counter_file(dir)));
  auto store = std::make_unique<ShreddingStore>(std::move(files), os_random());
  TVQ_CHECK(backup::apply_pending_restore(*store, move_generations_on));
  TVQ_TRY(client, Client::open(std::move(store), config.client, os_random()));

  client->context.node.mailboxes().set_budget(mailbox_budget);
  // Before there is a socket, so that not even the first datagram goes out unprotected.
  if (!client->protect.ip_protect_configured()) client->set_ip_mode(udp::now_micros(), config.ip_hide_default);
  return client;
}

/// Contacts remember where they last reached us, so the port is kept from run to run. 0 when none is known.
std::uint16_t remembered_port(const fs::path& dir) {
  const Bytes written = platform::read_file(dir / "port").value_or(Bytes{});
  const std::uint64_t port = parse_decimal(text::trim(text_of(written))).value_or(0);
  return std::in_range<std::uint16_t>(port) ? static_cast<std::uint16_t>(port) : 0;
}

void remember_port(const fs::path& dir, std::uint16_t port) {
  std::ignore = platform::replace_file(dir / "port", dir / "port.tmp", bytes_of(std::to_string(port)),
                                       platform::Survives::ProcessDeath);
}

}  // namespace

Result<std::shared_ptr<EngineHandle>> start_engine(const fs::path& dir, ByteView device_key, std::string_view config,
                                                   PublicHosts hosts) {
  TVQ_TRY_OR(key, invalid_argument("device_key must be 32 bytes"), Secret<32>::from(device_key));
  TVQ_TRY(settings, EngineConfig::parse(config));
  auto client = open_client(dir, key, settings);
  if (!client) return io_error(client.error().message());

  const std::uint16_t port = settings.port.value_or(remembered_port(dir));
  TVQ_TRY(engine, EngineHandle::start(std::move(*client), {.port = port, .hosts = std::move(hosts)}));
  remember_port(dir, engine->udp_port());
  return engine;
}

}  // namespace tvq::ffi
