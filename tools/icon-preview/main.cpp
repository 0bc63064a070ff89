// SPDX-License-Identifier: GPL-3.0-or-later
// Writes PNG sheets of every picture the program draws, to look at them closely:
//   icon-preview [OUTPUT_FOLDER]
// writes icons.png (every picture at every size, real pixels, on a table row's white, a light
// and a dark panel) and icons-x4.png (the same sheet enlarged four times without smoothing). Run it
// with QT_QPA_PLATFORM=offscreen where there is no display.
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTextStream>
#include <array>
#include <utility>
#include <vector>

#include "app/pictures.h"

namespace {

struct Background {
  const char* name;
  QRgb colour;
  QRgb text;
};

// A table row, a light panel and a dark panel.
constexpr std::array kBackgrounds{Background{"white", 0xffffffff, 0xff404040},
                                  Background{"light", 0xffdcdcdc, 0xff404040},
                                  Background{"dark", 0xff2b2b2b, 0xffd0d0d0}};

constexpr const char* kButtonNames[kButtonPictures] = {"new", "delete", "save", "unsaved"};
constexpr int kGap = 6;
constexpr int kLabelWidth = 36;
constexpr int kHeaderHeight = 16;

// One block per background: a row per size, the eight frames, a gap, the button pictures.
QImage Sheet(const std::vector<int>& sizes) {
  const std::vector<QIcon> icons = AllPictures();
  const int cell = sizes.back() + kGap;
  const int block_width = kLabelWidth + (kTrayFrames + kButtonPictures) * cell + cell / 2;
  int block_height = kHeaderHeight;
  for (const int size : sizes) block_height += size + kGap;
  QImage sheet(block_width, block_height * static_cast<int>(kBackgrounds.size()),
               QImage::Format_ARGB32_Premultiplied);
  QPainter p(&sheet);
  QFont font = p.font();
  font.setPixelSize(10);
  p.setFont(font);
  int top = 0;
  for (const Background& bg : kBackgrounds) {
    p.fillRect(0, top, block_width, block_height, QColor::fromRgba(bg.colour));
    p.setPen(QColor::fromRgba(bg.text));
    p.drawText(QRect(0, top, kLabelWidth, kHeaderHeight), Qt::AlignCenter, bg.name);
    for (int i = 0; i < static_cast<int>(icons.size()); ++i) {
      const int x = kLabelWidth + i * cell + (i >= kTrayFrames ? cell / 2 : 0);
      const QString label = i < kTrayFrames ? QString::number(i) : kButtonNames[i - kTrayFrames];
      p.drawText(QRect(x, top, cell, kHeaderHeight), Qt::AlignCenter, label);
    }
    int y = top + kHeaderHeight;
    for (const int size : sizes) {
      p.drawText(QRect(0, y, kLabelWidth, size), Qt::AlignCenter, QString::number(size));
      for (int i = 0; i < static_cast<int>(icons.size()); ++i) {
        const int x = kLabelWidth + i * cell + (i >= kTrayFrames ? cell / 2 : 0);
        p.drawPixmap(x + (cell - size) / 2, y, icons[i].pixmap(size, size));
      }
      y += size + kGap;
    }
    top += block_height;
  }
  return sheet;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
  QTextStream err(stderr);
  if (!out.exists() && !QDir().mkpath(out.path())) {
    err << "cannot make " << out.path() << "\n";
    return 1;
  }
  const QImage sheet = Sheet({16, 22, 24, 32, 48, 64});
  const QImage enlarged =
      sheet.scaled(sheet.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  for (const auto& [image, name] :
       {std::pair{sheet, "icons.png"}, std::pair{enlarged, "icons-x4.png"}}) {
    const QString path = out.filePath(QString::fromLatin1(name));
    if (!image.save(path)) {
      err << "cannot write " << path << "\n";
      return 1;
    }
    err << path << "\n";
  }
  return 0;
}
