// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// The frames of a tray animation held by the X server at the size of an XEmbed
// tray icon's window, each put on the window with one request: a frame costs a
// blit, not a repaint and an upload of the picture. The toolkit's own backing
// store composes the icon the same way (over the parent's background when the
// tray has no visual with alpha), so what shows is the same picture.
class XEmbedFrames {
 public:
  // The window's size in device pixels and its depth; all zero when the window
  // is gone or the display is not X11.
  struct Geometry {
    int width = 0;
    int height = 0;
    int depth = 0;
  };
  static Geometry WindowGeometry(uint32_t window);

  // Uploads `frames` (premultiplied ARGB, each of `geometry`'s size) for
  // `window`; null when the X server cannot compose them (no Render).
  static std::unique_ptr<XEmbedFrames> Make(uint32_t window, const Geometry& geometry,
                                            const std::vector<QImage>& frames);
  ~XEmbedFrames();
  XEmbedFrames(const XEmbedFrames&) = delete;
  XEmbedFrames& operator=(const XEmbedFrames&) = delete;

  uint32_t window() const { return window_; }
  size_t size() const { return pictures_.size(); }
  // Puts frame `index` on the window and flushes; nothing waits for an answer.
  void Show(size_t index);

 private:
  XEmbedFrames() = default;

  void* connection_ = nullptr;  // the toolkit's, which outlives us
  uint32_t window_ = 0;
  uint32_t window_picture_ = 0;
  bool over_background_ = false;  // no alpha: the tray's background shows through
  int width_ = 0;
  int height_ = 0;
  std::vector<uint32_t> pixmaps_;
  std::vector<uint32_t> pictures_;
};

}  // namespace platform
