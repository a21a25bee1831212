#pragma once

#include "tvq-ffi/methods/method.hpp"

namespace tvq::ffi {

[[nodiscard]] MethodTable contact_methods();
[[nodiscard]] MethodTable file_methods();
[[nodiscard]] MethodTable identity_methods();
[[nodiscard]] MethodTable inspect_methods();
[[nodiscard]] MethodTable invite_methods();
[[nodiscard]] MethodTable live_methods();
[[nodiscard]] MethodTable meeting_methods();
[[nodiscard]] MethodTable message_methods();
[[nodiscard]] MethodTable meta_methods();
[[nodiscard]] MethodTable protection_methods();
[[nodiscard]] MethodTable recovery_methods();
[[nodiscard]] MethodTable status_methods();

/// Every table of methods. No name stands in two.
constexpr MethodTable (*const topics[])() = {
    contact_methods,     //
    file_methods,        //
    identity_methods,    //
    inspect_methods,     //
    invite_methods,      //
    live_methods,        //
    meeting_methods,     //
    message_methods,     //
    meta_methods,        //
    protection_methods,  //
    recovery_methods,    //
    status_methods,      //
};

}  // namespace tvq::ffi
