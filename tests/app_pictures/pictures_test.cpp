// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/pictures.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <vector>

namespace {

constexpr int kSizes[] = {16, 22, 24, 32, 48, 64};
constexpr int kTraySizes[] = {16, 22, 24};

QImage Drawn(const QIcon& icon, int size) {
  return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
}

int OpaquePixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) == 255;
  }
  return count;
}

int DifferentPixels(const QImage& a, const QImage& b) {
  int count = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) count += a.pixel(x, y) != b.pixel(x, y);
  }
  return count;
}

// Each size is drawn for itself: the icon holds a pixmap of exactly that size, not a scaling.
TEST(Pictures, EverySizeIsDrawnAndNotEmpty) {
  const std::vector<QIcon> icons = AllPictures();
  for (std::size_t i = 0; i < icons.size(); ++i) {
    for (const int size : kSizes) {
      SCOPED_TRACE(testing::Message() << "picture " << i << " at " << size << " px");
      EXPECT_TRUE(icons[i].availableSizes().contains(QSize(size, size)));
      const QImage image = Drawn(icons[i], size);
      ASSERT_EQ(image.size(), QSize(size, size));
      // At least a quarter of the square is covered.
      EXPECT_GT(OpaquePixels(image), size * size / 4);
    }
  }
}

// One animation, not eight pictures: every step, the seam from the last frame to the first
// included, changes something but leaves most of the picture as it was.
TEST(Pictures, TrayFramesStepSmoothlyAroundTheLoop) {
  for (const int size : kTraySizes) {
    for (int i = 0; i < kTrayFrames; ++i) {
      const int next = (i + 1) % kTrayFrames;
      SCOPED_TRACE(testing::Message() << "frame " << i << " to " << next << " at " << size);
      const int changed = DifferentPixels(Drawn(TrayFrame(i), size), Drawn(TrayFrame(next), size));
      EXPECT_GT(changed, 0);
      EXPECT_LT(changed, size * size / 4);
    }
  }
}

// The tray sizes are drawn on the pixel grid: no pixel is half transparent, which a blurred or
// scaled picture would have along every edge.
TEST(Pictures, TrayFramesHaveCrispEdges) {
  for (const int size : kTraySizes) {
    for (int i = 0; i < kTrayFrames; ++i) {
      const QImage image = Drawn(TrayFrame(i), size);
      int soft = 0;
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          const int alpha = qAlpha(image.pixel(x, y));
          soft += alpha != 0 && alpha != 255;
        }
      }
      EXPECT_EQ(soft, 0) << "frame " << i << " at " << size << " px";
    }
  }
}

// Sizes are drawn when first asked for; what any request gets is what an icon
// holding all six sizes would give: the smallest size at least as large, scaled
// down to fit, the largest for anything bigger, and a greyed picture for a
// disabled button.
TEST(Pictures, RequestsBetweenAndBeyondTheSizesAndDisabledButtons) {
  const QIcon icon = ButtonIcon(ButtonPicture::kNewPost);
  EXPECT_EQ(icon.actualSize(QSize(100, 100)), QSize(64, 64));
  EXPECT_EQ(icon.pixmap(100, 100).size(), QSize(64, 64));
  EXPECT_EQ(icon.actualSize(QSize(20, 20)), QSize(20, 20));
  const QImage between = Drawn(icon, 20);
  ASSERT_EQ(between.size(), QSize(20, 20));
  EXPECT_GT(OpaquePixels(between), 20 * 20 / 4);
  const QImage disabled =
      icon.pixmap(16, 16, QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(disabled.size(), QSize(16, 16));
  EXPECT_GT(DifferentPixels(disabled, Drawn(icon, 16)), 0) << "a disabled button looks it";
}

}  // namespace
