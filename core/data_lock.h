// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/lock.h"

// The one lock of the process, shared by the main thread and the listener. It
// guards post_list (its elements and their order), every SPostInfo in it and
// every field of SSetupInfo. The thread holding it may enter it again.
extern platform::CriticalSection data_lock;
