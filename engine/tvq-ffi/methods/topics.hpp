#pragma once

#include "tvq-ffi/methods/method.hpp"

namespace tvq::ffi {

[[nodiscard]] MethodTable call_core_methods();
[[nodiscard]] MethodTable contact_methods();
[[nodiscard]] MethodTable edge_methods();
[[nodiscard]] MethodTable identity_methods();
[[nodiscard]] MethodTable inspect_methods();
[[nodiscard]] MethodTable invite_methods();
[[nodiscard]] MethodTable live_methods();
[[nodiscard]] MethodTable meeting_methods();
[[nodiscard]] MethodTable meet_media_methods();
[[nodiscard]] MethodTable message_methods();
[[nodiscard]] MethodTable meta_methods();
[[nodiscard]] MethodTable protection_methods();
[[nodiscard]] MethodTable status_methods();
[[nodiscard]] MethodTable swarm_methods();

/// Every table of methods. No name stands in two.
constexpr MethodTable (*const topics[])() = {
    call_core_methods,   //
    contact_methods,     //
    edge_methods,        //
    identity_methods,    //
    inspect_methods,     //
    invite_methods,      //
    live_methods,        //
    meeting_methods,     //
    meet_media_methods,  //
    message_methods,     //
    meta_methods,        //
    protection_methods,  //
    status_methods,      //
    swarm_methods,       //
};

}  // namespace tvq::ffi
