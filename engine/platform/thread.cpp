/*
 * Labels the calling thread through the pthread library, ignoring whether that succeeds.
 */
#include "platform/thread.hpp"

#include <pthread.h>

namespace tvq::platform {

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace tvq::platform
