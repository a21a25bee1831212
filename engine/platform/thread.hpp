#pragma once

namespace tvq::platform {

/// Names the calling thread for debuggers and process lists. At most 15 characters.
void name_thread(const char* name);

}  // namespace tvq::platform
