// SPDX-License-Identifier: GPL-3.0-or-later
// Built into a library that links core, with the listener's function declared
// by hand: the library's link check must find it undefined.
#include <cstdint>

int32_t ListenerWaitSteps(int32_t interval_sec);

int32_t StepsOfTheDefaultInterval() {
  return ListenerWaitSteps(300);
}
