// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/xembed_frames.h"

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QtEndian>
#include <algorithm>
#include <cstdlib>

#include "platform/x11.h"

namespace platform {
namespace {

// The picture formats the frames and the window are composed in: premultiplied
// ARGB in 32 bits, and the format of the window's own visual.
struct Formats {
  xcb_render_pictformat_t argb32 = 0;
  xcb_render_pictformat_t window = 0;
};

Formats FindFormats(xcb_connection_t* c, xcb_visualid_t visual) {
  Formats found;
  Freed<xcb_render_query_pict_formats_reply_t> reply{
      xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr)};
  if (!reply) return found;
  for (auto it = xcb_render_query_pict_formats_formats_iterator(reply.reply); it.rem;
       xcb_render_pictforminfo_next(&it)) {
    const xcb_render_pictforminfo_t& f = *it.data;
    const xcb_render_directformat_t& d = f.direct;
    if (f.type == XCB_RENDER_PICT_TYPE_DIRECT && f.depth == 32 && d.alpha_shift == 24 &&
        d.alpha_mask == 0xff && d.red_shift == 16 && d.red_mask == 0xff && d.green_shift == 8 &&
        d.green_mask == 0xff && d.blue_shift == 0 && d.blue_mask == 0xff) {
      found.argb32 = f.id;
    }
  }
  for (auto screens = xcb_render_query_pict_formats_screens_iterator(reply.reply); screens.rem;
       xcb_render_pictscreen_next(&screens)) {
    for (auto depths = xcb_render_pictscreen_depths_iterator(screens.data); depths.rem;
         xcb_render_pictdepth_next(&depths)) {
      for (auto visuals = xcb_render_pictdepth_visuals_iterator(depths.data); visuals.rem;
           xcb_render_pictvisual_next(&visuals)) {
        if (visuals.data->visual == visual) found.window = visuals.data->format;
      }
    }
  }
  return found;
}

// Frees an object of ours that may have gone with its window: an error is
// dropped rather than reported.
void Discard(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_discard_reply(c, cookie.sequence);
}

}  // namespace

XEmbedFrames::Geometry XEmbedFrames::WindowGeometry(uint32_t window) {
  xcb_connection_t* c = X11Connection();
  if (!c || !window) return {};
  Freed<xcb_get_geometry_reply_t> reply{
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr)};
  if (!reply) return {};
  return {reply->width, reply->height, reply->depth};
}

std::unique_ptr<XEmbedFrames> XEmbedFrames::Make(uint32_t window, const Geometry& geometry,
                                                 const std::vector<QImage>& frames) {
  xcb_connection_t* c = X11Connection();
  if (!c || !window || frames.empty() || geometry.width <= 0 || geometry.height <= 0) {
    return nullptr;
  }
  const xcb_query_extension_reply_t* render = xcb_get_extension_data(c, &xcb_render_id);
  if (!render || !render->present) return nullptr;
  Freed<xcb_get_window_attributes_reply_t> attributes{
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr)};
  if (!attributes) return nullptr;
  const Formats formats = FindFormats(c, attributes->visual);
  if (!formats.argb32 || !formats.window) return nullptr;

  std::unique_ptr<XEmbedFrames> made(new XEmbedFrames);
  made->connection_ = c;
  made->window_ = window;
  made->width_ = geometry.width;
  made->height_ = geometry.height;
  // A window without alpha shows the tray's own background (the toolkit sets
  // it parent-relative): cleared to it, then the frame composed over it.
  made->over_background_ = geometry.depth != 32;

  const int width = geometry.width, height = geometry.height;
  const bool swap = (xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST) !=
                    (QSysInfo::ByteOrder == QSysInfo::BigEndian);
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  const size_t max_bytes = static_cast<size_t>(xcb_get_maximum_request_length(c)) * 4;
  const int rows_per_request =
      static_cast<int>(std::max<size_t>(1, (max_bytes - 64) / std::max<size_t>(1, row_bytes)));
  xcb_gcontext_t gc = 0;
  std::vector<uint32_t> swapped;
  for (const QImage& source : frames) {
    const QImage frame = source.size() == QSize(width, height)
                             ? source.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                             : QImage();
    if (frame.isNull()) break;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, 32, pixmap, window, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height));
    made->pixmaps_.push_back(pixmap);
    if (!gc) {
      gc = xcb_generate_id(c);
      xcb_create_gc(c, gc, pixmap, 0, nullptr);
    }
    for (int y = 0; y < height; y += rows_per_request) {
      const int rows = std::min(rows_per_request, height - y);
      const auto* data = reinterpret_cast<const uint32_t*>(frame.constScanLine(y));
      const size_t pixels = static_cast<size_t>(width) * rows;
      if (swap) {
        swapped.resize(pixels);
        for (size_t i = 0; i < pixels; ++i) swapped[i] = qbswap(data[i]);
        data = swapped.data();
      }
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<uint16_t>(width),
                    static_cast<uint16_t>(rows), 0, static_cast<int16_t>(y), 0, 32,
                    static_cast<uint32_t>(pixels * 4), reinterpret_cast<const uint8_t*>(data));
    }
    const xcb_render_picture_t picture = xcb_generate_id(c);
    xcb_render_create_picture(c, picture, pixmap, formats.argb32, 0, nullptr);
    made->pictures_.push_back(picture);
  }
  if (gc) xcb_free_gc(c, gc);
  if (made->pictures_.size() != frames.size()) return nullptr;
  // Checked, and so waited for once: the window may have gone meanwhile.
  made->window_picture_ = xcb_generate_id(c);
  xcb_generic_error_t* error =
      xcb_request_check(c, xcb_render_create_picture_checked(c, made->window_picture_, window,
                                                             formats.window, 0, nullptr));
  if (error) {
    free(error);
    made->window_picture_ = 0;
    return nullptr;
  }
  return made;
}

XEmbedFrames::~XEmbedFrames() {
  xcb_connection_t* c = X11Connection();
  if (!c) return;
  if (window_picture_) Discard(c, xcb_render_free_picture_checked(c, window_picture_));
  for (uint32_t picture : pictures_) Discard(c, xcb_render_free_picture_checked(c, picture));
  for (uint32_t pixmap : pixmaps_) Discard(c, xcb_free_pixmap_checked(c, pixmap));
  xcb_flush(c);
}

void XEmbedFrames::Show(size_t index) {
  auto* c = static_cast<xcb_connection_t*>(connection_);
  if (index >= pictures_.size()) return;
  const auto width = static_cast<uint16_t>(width_), height = static_cast<uint16_t>(height_);
  if (over_background_) xcb_clear_area(c, 0, window_, 0, 0, width, height);
  xcb_render_composite(c, over_background_ ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC,
                       pictures_[index], XCB_RENDER_PICTURE_NONE, window_picture_, 0, 0, 0, 0, 0, 0,
                       width, height);
  xcb_flush(c);
}

}  // namespace platform
