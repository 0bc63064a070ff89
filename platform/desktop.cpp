// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop.h"

#include <xcb/xcb.h>

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/x11.h"

namespace platform {
namespace {

void Apply(QWidget* window) {
  xcb_connection_t* c = X11Connection();
  if (!c) return;
  auto id = static_cast<xcb_window_t>(window->winId());
  xcb_atom_t state = InternAtom(c, "_NET_WM_STATE");
  xcb_atom_t skip_taskbar = InternAtom(c, "_NET_WM_STATE_SKIP_TASKBAR");
  xcb_atom_t skip_pager = InternAtom(c, "_NET_WM_STATE_SKIP_PAGER");
  if (state == XCB_ATOM_NONE || skip_taskbar == XCB_ATOM_NONE) return;

  // Before the window is mapped the window manager reads the property...
  std::vector<xcb_atom_t> atoms;
  auto cookie = xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 1024);
  if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
    if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
      auto* data = static_cast<xcb_atom_t*>(xcb_get_property_value(reply));
      atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
  }
  bool changed = false;
  for (xcb_atom_t a : {skip_taskbar, skip_pager}) {
    if (std::find(atoms.begin(), atoms.end(), a) == atoms.end()) {
      atoms.push_back(a);
      changed = true;
    }
  }
  if (changed) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(atoms.size()), atoms.data());
  }
  // ...and once it is mapped, only a client message to the root window counts.
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = id;
  event.type = state;
  event.data.data32[0] = 1;  // _NET_WM_STATE_ADD
  event.data.data32[1] = skip_taskbar;
  event.data.data32[2] = skip_pager;
  event.data.data32[3] = 1;  // from a normal application
  xcb_send_event(c, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(c);
}

class SkipTaskbarFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) Apply(static_cast<QWidget*>(watched));
    return false;
  }
};

bool platform_chosen = false;

}  // namespace

void ChooseDefaultPlatform() {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
  // Only the displays the session names: a plugin tried without its display
  // adds nothing but its own complaints to the failure of the other.
  const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
  const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  const char* chosen = x11 == wayland ? "xcb;wayland" : x11 ? "xcb" : "wayland";
  platform_chosen = qputenv("QT_QPA_PLATFORM", chosen);
}

void ForgetDefaultPlatform() {
  if (platform_chosen) qunsetenv("QT_QPA_PLATFORM");
  platform_chosen = false;
}

bool OnNativeWayland() {
  // Qt's Wayland platforms are "wayland" and its variants ("wayland-egl", ...).
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void SetSkipTaskbar(QWidget* window) {
  if (!X11Connection()) return;
  window->installEventFilter(new SkipTaskbarFilter(window));
  Apply(window);
}

}  // namespace platform
