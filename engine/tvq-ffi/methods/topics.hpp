#pragma once

#include "tvq-ffi/methods/method.hpp"
#include "tvq/storage/backup_file.hpp"

namespace tvq::ffi {

[[nodiscard]] MethodTable call_core_methods();
[[nodiscard]] MethodTable channel_methods();
[[nodiscard]] MethodTable community_methods();
[[nodiscard]] MethodTable contact_methods();
[[nodiscard]] MethodTable edge_methods();
[[nodiscard]] MethodTable event_methods();
[[nodiscard]] MethodTable file_methods();
[[nodiscard]] MethodTable group_methods();
[[nodiscard]] MethodTable history_methods();
[[nodiscard]] MethodTable identity_methods();
[[nodiscard]] MethodTable inspect_methods();
[[nodiscard]] MethodTable invite_methods();
[[nodiscard]] MethodTable live_methods();
[[nodiscard]] MethodTable location_methods();
[[nodiscard]] MethodTable meeting_methods();
[[nodiscard]] MethodTable meet_media_methods();
[[nodiscard]] MethodTable message_methods();
[[nodiscard]] MethodTable meta_methods();
[[nodiscard]] MethodTable offline_methods();
[[nodiscard]] MethodTable poll_methods();
[[nodiscard]] MethodTable protection_methods();
[[nodiscard]] MethodTable recovery_methods();
[[nodiscard]] MethodTable status_methods();
[[nodiscard]] MethodTable swarm_methods();

/// Every table of methods. No name stands in two.
constexpr MethodTable (*const topics[])() = {
    call_core_methods,   //
    channel_methods,     //
    community_methods,   //
    contact_methods,     //
    edge_methods,        //
    event_methods,       //
    file_methods,        //
    group_methods,       //
    history_methods,     //
    identity_methods,    //
    inspect_methods,     //
    invite_methods,      //
    live_methods,        //
    location_methods,    //
    meeting_methods,     //
    meet_media_methods,  //
    message_methods,     //
    meta_methods,        //
    offline_methods,     //
    poll_methods,        //
    protection_methods,  //
    recovery_methods,    //
    status_methods,      //
    swarm_methods,       //
};

/// Where event rooms are kept among the meta records, each as its invite text.
constexpr std::string_view event_room_prefix = "event.room.";

/// Offers a file for download, read through on the caller's thread: {"manifest", "file", "size"}.
[[nodiscard]] Reply share_file(EngineHandle& engine, const std::filesystem::path& path);

/// Why a backup or history file was refused, in the words that the page shows.
[[nodiscard]] EngineError backup_error(BackupError error);

/// Gives the local mesh the keys that a change of contacts or of IP protection leaves, when offline mode is on.
void refresh_offline_if_on(EngineHandle& engine);

}  // namespace tvq::ffi
