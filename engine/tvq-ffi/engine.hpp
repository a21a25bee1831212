#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "tvq-ffi/error.hpp"
#include "tvq/foundation/bytes.hpp"
#include "tvq/runtime/public_hosts.hpp"

/// All that a host needs of the engine: start it, send it JSON requests, hear its JSON events. See docs/api.md.
namespace tvq::ffi {

/// A running engine. Releasing the last reference stops it as `stop_engine` does, delivers the events still under way
/// and releases the sink.
class EngineHandle;

/// Takes one event, a compact JSON object. Called on the thread "tvq-events", one event at a time; it may call
/// `request`.
using EventSink = std::move_only_function<void(std::string)>;

/// Opens the store in `dir` with the 32-byte `device_key`, applies a staged restore, binds the socket and returns once
/// the engine answers. `config` is a JSON object, or empty for the defaults.
[[nodiscard]] Result<std::shared_ptr<EngineHandle>> start_engine(const std::filesystem::path& dir, ByteView device_key,
                                                                 std::string_view config,
                                                                 PublicHosts hosts = default_public_hosts());

/// Events raised before the first sink wait for it. A later sink takes over once the earlier has had its events.
void set_event_sink(EngineHandle& engine, EventSink sink);

/// Runs one method and returns its result as compact JSON text. `params` is JSON, or empty for none. It blocks with no
/// time-out, and any number of threads may call it at once.
[[nodiscard]] Result<std::string> request(EngineHandle& engine, std::string_view method, std::string_view params);

/// Serves the requests already queued, flushes and closes the store, and ends the engine's tasks. From then on a
/// request that needs the engine fails with ENGINE_STOPPED. Safe to repeat, and while other threads are in `request`.
void stop_engine(EngineHandle& engine);

}  // namespace tvq::ffi
