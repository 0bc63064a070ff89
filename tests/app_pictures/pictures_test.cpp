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

}  // namespace
