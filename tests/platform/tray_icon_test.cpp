// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/tray_icon.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTextDocument>
#include <chrono>
#include <vector>

namespace {

using platform::TrayMouseAction;
using platform::TTrayIcon;

struct MouseCase {
  QEvent::Type type;
  Qt::MouseButton button;
  TrayMouseAction expected;
};

// An XEmbed tray hands the icon raw presses and releases: the handler runs on the
// release, the menu follows the right button's release, and the right press is
// kept from the toolkit, which would pop its menu up before the handler.
TEST(TrayMouse, XEmbedButtonsActOnTheRelease) {
  const MouseCase cases[] = {
      {QEvent::MouseButtonPress, Qt::LeftButton, {std::nullopt, false, false}},
      {QEvent::MouseButtonRelease, Qt::LeftButton, {Qt::LeftButton, false, false}},
      {QEvent::MouseButtonPress, Qt::RightButton, {std::nullopt, false, true}},
      {QEvent::MouseButtonRelease, Qt::RightButton, {Qt::RightButton, true, false}},
      {QEvent::MouseButtonPress, Qt::MiddleButton, {std::nullopt, false, false}},
      {QEvent::MouseButtonRelease, Qt::MiddleButton, {Qt::MiddleButton, false, false}},
      {QEvent::MouseButtonDblClick, Qt::LeftButton, {std::nullopt, false, false}},
  };
  for (const MouseCase& c : cases) {
    EXPECT_EQ(platform::XEmbedMouseAction(c.type, c.button), c.expected)
        << "event " << c.type << ", button " << c.button;
  }
}

struct ActivationCase {
  QSystemTrayIcon::ActivationReason reason;
  TrayMouseAction expected;
};

// A StatusNotifierItem host sends what the click meant; each becomes the
// mouse-up of the button that makes it, and the context click also the menu.
TEST(TrayMouse, HostActivationsBecomeTheirButtons) {
  const ActivationCase cases[] = {
      {QSystemTrayIcon::Trigger, {Qt::LeftButton, false, false}},
      {QSystemTrayIcon::DoubleClick, {Qt::LeftButton, false, false}},
      {QSystemTrayIcon::Context, {Qt::RightButton, true, false}},
      {QSystemTrayIcon::MiddleClick, {Qt::MiddleButton, false, false}},
      {QSystemTrayIcon::Unknown, {std::nullopt, false, false}},
  };
  for (const ActivationCase& c : cases) {
    EXPECT_EQ(platform::ActivationAction(c.reason), c.expected) << "reason " << c.reason;
  }
}

// A topic's title in the hint is shown as its characters: the XEmbed tray's
// tooltip reads it as rich text, which gives back the hint as it was.
TEST(TrayIcon, TheHintShowsItsCharactersNotMarkup) {
  const QString hint =
      QString::fromUtf8("Новые ответы: <b>x</b> & <img src=y> &amp;\nвторая  строка");
  const QString tip = platform::TrayToolTip(hint, true);
  EXPECT_TRUE(Qt::mightBeRichText(tip)) << tip.toStdString();
  QTextDocument shown;
  shown.setHtml(tip);
  EXPECT_EQ(shown.toPlainText(), hint);
  EXPECT_EQ(platform::TrayToolTip(hint, false), hint);
}

// Eight pictures, each of one colour, so that a frame tells which picture it is.
QList<QIcon> ColouredPictures() {
  QList<QIcon> pictures;
  for (int i = 0; i < 8; ++i) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
      QPixmap pixmap(size, size);
      pixmap.fill(QColor::fromHsv(i * 45, 255, 255));
      icon.addPixmap(pixmap);
    }
    pictures.push_back(icon);
  }
  return pictures;
}

// Which picture an image of one colour is; -1 for none.
int PictureOf(const QImage& image) {
  const QColor colour = image.pixelColor(image.width() / 2, image.height() / 2);
  for (int i = 0; i < 8; ++i) {
    if (colour.rgb() == QColor::fromHsv(i * 45, 255, 255).rgb()) return i;
  }
  return -1;
}

int PaintedPicture(const QIcon& icon, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  icon.paint(&painter, QRect(0, 0, size, size));
  painter.end();
  return PictureOf(image);
}

// The animation goes from the set picture to the next, past the last to the
// first; the icon the tray holds shows the picture it is at, both when the
// toolkit paints it (XEmbed) and when a host reads its pixmaps (StatusNotifierItem).
TEST(TrayIcon, StepsThroughThePicturesFromTheSetOneAndShowsEach) {
  TTrayIcon tray;
  tray.SetIcons(ColouredPictures());
  tray.SetIconIndex(7);
  tray.SetAnimateInterval(std::chrono::milliseconds(20));
  EXPECT_EQ(PaintedPicture(tray.Icon(), 22), 7);

  std::vector<int> shown;
  tray.SetAnimate(true);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (shown.size() < 10 && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (shown.empty() ? tray.IconIndex() != 7 : tray.IconIndex() != shown.back()) {
      shown.push_back(tray.IconIndex());
      const QIcon icon = tray.Icon();
      EXPECT_EQ(PaintedPicture(icon, 22), shown.back());
      for (const QSize& size : TTrayIcon::HostSizes()) {
        EXPECT_EQ(PictureOf(icon.pixmap(size).toImage()), shown.back()) << size.width();
      }
    }
  }
  tray.SetAnimate(false);
  EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 0, 1}));
}

}  // namespace
