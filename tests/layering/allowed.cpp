// SPDX-License-Identifier: GPL-3.0-or-later
// The control: the same settings build a source that uses only what they link,
// so the probes fail for the reason they name and not for another.
#include <QString>

#include "core/text.h"
#include "platform/cp1251.h"

int32_t Interval() {
  return ParseIntDef("300", 0);
}
