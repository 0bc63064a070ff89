// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The few X calls that the desktop, tray and frame code share, on the
// toolkit's own connection.

#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

namespace platform {

// The toolkit's X connection; nullptr without an application or on another platform.
xcb_connection_t* X11Connection();

// The atom named `name`; XCB_ATOM_NONE where the server gives none.
xcb_atom_t InternAtom(xcb_connection_t* c, std::string_view name);

// A reply of the X server, freed when it goes.
template <typename Reply>
struct Freed {
  Reply* reply;
  ~Freed() { std::free(reply); }
  Reply* operator->() const { return reply; }
  explicit operator bool() const { return reply != nullptr; }
};

}  // namespace platform
