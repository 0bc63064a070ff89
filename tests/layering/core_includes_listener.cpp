// SPDX-License-Identifier: GPL-3.0-or-later
// Built as a source of a library that links core: the listener sits above core,
// so its header must not be found.
#include "listener/listener_thread_unit.h"

int32_t Steps() {
  return ListenerWaitSteps(300);
}
