// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/pictures.h"

#include <QCoreApplication>
#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

namespace {

// Each size is drawn for itself, so that no size is a blurred scaling of another.
constexpr std::array kSizes{16, 22, 24, 32, 48, 64};

// One palette for all pictures: the dark outline sets the shapes off a light panel, the light
// fills set them off a dark one.
constexpr QRgb kInk = 0xff1b2633;
constexpr QRgb kSclera = 0xffffffff;
constexpr QRgb kScleraShade = 0xffcfd9e4;
constexpr QRgb kIrisLight = 0xff5eaaf0;
constexpr QRgb kIris = 0xff2f7fd0;
constexpr QRgb kIrisRim = 0xff15467e;
constexpr QRgb kPupil = 0xff0d131a;
constexpr QRgb kThread = 0xffe5484d;
constexpr QRgb kThreadDark = 0xffa8242a;
constexpr QRgb kSteelLight = 0xfff5f8fb;
constexpr QRgb kSteel = 0xff9aa6b2;
constexpr QRgb kSteelDark = 0xff5f6b78;
constexpr QRgb kNeedleEye = 0xff3d4855;
constexpr QRgb kPaper = 0xffffffff;
constexpr QRgb kPaperShade = 0xffdde5ee;
constexpr QRgb kTextLine = 0xff8797a8;
constexpr QRgb kGreen = 0xff3bae4f;
constexpr QRgb kGreenLight = 0xff74d683;
constexpr QRgb kGreenDark = 0xff1b6b2b;
constexpr QRgb kRed = 0xffdc3b40;
constexpr QRgb kRedLight = 0xfff07a7c;
constexpr QRgb kRedDark = 0xff87191d;
constexpr QRgb kAmber = 0xffef8a17;
constexpr QRgb kAmberLight = 0xfffbbf5e;
constexpr QRgb kAmberDark = 0xff9a4f00;
constexpr QRgb kDisk = 0xff3a78c9;
constexpr QRgb kDiskLight = 0xff6aa2e6;
constexpr QRgb kMetal = 0xffd4dce5;

QColor Rgb(QRgb rgb) {
  return QColor::fromRgba(rgb);
}

// The outline's width in whole pixels: one up to the tray's usual 24 px, then growing slowly.
int LineWidth(int size) {
  return std::clamp(size / 16, 1, 3);
}

// The stroke centre nearest v at which a line of width w covers whole pixels.
double SnapStroke(double v, int w) {
  const double half = (w % 2 == 1) ? 0.5 : 0.0;
  return std::round(v - half) + half;
}

// The odd whole number of pixels nearest v, so a shape of that size centres on a pixel.
int OddPixels(double v) {
  return 2 * static_cast<int>(std::round((v - 1.0) / 2.0)) + 1;
}

QPixmap Blank(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

QPen Outline(QRgb rgb, double width) {
  return QPen(Rgb(rgb), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// ---- The eye ------------------------------------------------------------------------------

// Every picture of the eye is centred on the middle of a pixel column, (size - 1) / 2, so that
// the odd-sized iris and pupil sit on whole pixels; the last column stays empty.

struct Eye {
  double cx, cy;       // the middle, on the line through the corners
  double half_width;   // from the middle to either corner
  double top, bottom;  // from that line to the outline of the upper and the lower lid
  double fullness;     // 0: parabolic lids, which at 16 px step as clean diagonals; more: rounder
  // The lids' height at x, as a share of top and bottom: full in the middle, pointed corners.
  double Lid(double x) const {
    const double t = std::clamp((x - cx) / half_width, -1.0, 1.0);
    return (1 - t * t) * (1 + fullness * t * t);
  }
  double Upper(double x) const { return cy - top * Lid(x); }
  double Lower(double x) const { return cy + bottom * Lid(x); }
};

QPainterPath EyePath(const Eye& e) {
  const double left = e.cx - e.half_width;
  const int steps = 48;
  QPainterPath path(QPointF(left, e.cy));
  for (int i = 1; i <= steps; ++i) {
    const double x = left + 2 * e.half_width * i / steps;
    path.lineTo(x, e.Upper(x));
  }
  for (int i = steps - 1; i > 0; --i) {
    const double x = left + 2 * e.half_width * i / steps;
    path.lineTo(x, e.Lower(x));
  }
  path.closeSubpath();
  return path;
}

// A small eye's outline, pixel by pixel: for each column, the rows of the upper lid, of the
// white and of the lower lid. Antialiased one-pixel curves would come out grey and soft.
struct EyeColumn {
  int x;
  int upper_from, upper_to;  // the upper lid's pixels
  int lower_from, lower_to;  // the lower lid's pixels; the white lies in between
};

std::vector<EyeColumn> EyeColumns(const Eye& e, int thick) {
  const int first = static_cast<int>(std::ceil(e.cx - e.half_width - 0.5));
  const int last = static_cast<int>(std::floor(e.cx + e.half_width - 0.5));
  const auto row = [](double y) { return static_cast<int>(std::floor(y)); };
  std::vector<EyeColumn> columns;
  for (int x = first; x <= last; ++x) {
    const double centre = x + 0.5;
    // Where the lid is steep, a column's run reaches down (or up) to its outer neighbour's row,
    // so the line has no gaps.
    const double outer = centre < e.cx ? centre - 1 : centre + 1;
    const int upper = row(e.Upper(centre)), lower = row(e.Lower(centre));
    const int outer_upper = row(e.Upper(outer)), outer_lower = row(e.Lower(outer));
    EyeColumn c{x, upper, std::max(upper, outer_upper - 1) + thick - 1,
                std::min(lower, outer_lower + 1) - thick + 1, lower};
    if (x == first || x == last || c.upper_to + 1 >= c.lower_from) {
      c.upper_to = c.lower_from = (upper + lower) / 2;  // a corner: no white
      c.upper_from = std::min(c.upper_from, c.upper_to);
      c.lower_to = std::max(c.lower_to, c.lower_from);
    }
    columns.push_back(c);
  }
  return columns;
}

// Under the eye a thread runs in one gentle wave into the eye of a needle.
void DrawThreadSmall(QPainter& p, int size) {
  // Pixel by pixel: a run of whole pixels per column, joined where the wave is steep.
  const double u = size / 16.0;
  const int thick = size >= 22 ? 2 : 1;
  const int row = size - 1 - thick;                       // the needle's top row
  const int first = static_cast<int>(std::round(1 * u));  // the thread's first column
  const int eye = static_cast<int>(std::round(9 * u));    // the needle's eye
  const int tip = size - 2;
  const double amplitude = 1 * u;
  int previous = -1;
  for (int x = first; x <= eye; ++x) {
    const double phase = 2 * std::numbers::pi * (x - first) / (eye - first);
    const int y = static_cast<int>(std::round(row + amplitude * std::sin(phase)));
    const int from = previous < 0 ? y : std::min(y, previous + 1);
    const int to = previous < 0 ? y : std::max(y, previous - 1);
    p.fillRect(x, from, 1, to - from + thick, Rgb(kThread));
    previous = y;
  }
  p.fillRect(eye, row - 1, 1, 1, Rgb(kSteelDark));
  p.fillRect(eye, row + thick, 1, 1, Rgb(kSteelDark));
  p.fillRect(eye + 1, row, tip - eye, thick, Rgb(kSteel));
  if (thick > 1) p.fillRect(tip, row, 1, 1, Rgb(kSteel).lighter(115));
}

void DrawThreadLarge(QPainter& p, int size) {
  // The application's icon in miniature: the same strand and needle on a 48 grid.
  const double k = size / 48.0;
  const auto at = [k](double x, double y) { return QPointF(x * k, y * k); };
  QPainterPath strand(at(4, 42));
  strand.cubicTo(at(6.17, 43.36), at(8.33, 44.6), at(10.5, 44.6));
  strand.cubicTo(at(12.67, 44.6), at(14.83, 43.36), at(17, 42));
  strand.cubicTo(at(19.17, 40.64), at(21.33, 39.4), at(23.5, 39.4));
  strand.cubicTo(at(25.67, 39.4), at(27.83, 40.64), at(30, 42));
  QPainterPath tail(at(29.6, 42));
  tail.cubicTo(at(30.6, 44.4), at(32.6, 45.9), at(35.6, 45.8));
  QPainterPath needle(at(27.6, 40.3));
  needle.lineTo(at(43.5, 41.4));
  needle.lineTo(at(46.6, 42));
  needle.lineTo(at(43.5, 42.6));
  needle.lineTo(at(27.6, 43.7));
  needle.arcTo(QRectF(at(25.9, 40.3), at(29.3, 43.7)), 270, -180);
  needle.closeSubpath();

  const auto strand_pens = [&](const QPainterPath& path) {
    p.setBrush(Qt::NoBrush);
    p.setPen(Outline(kThreadDark, 2.1 * k));
    p.drawPath(path);
    p.setPen(Outline(kThread, 1.3 * k));
    p.drawPath(path);
  };
  strand_pens(strand);
  QLinearGradient steel(at(0, 40.3), at(0, 43.7));
  steel.setColorAt(0, Rgb(kSteelLight));
  steel.setColorAt(0.5, Rgb(kSteel));
  steel.setColorAt(1, Rgb(kSteelDark));
  p.setBrush(steel);
  p.setPen(Outline(kInk, std::max(0.75, 0.8 * k)));
  p.drawPath(needle);
  p.setPen(Qt::NoPen);
  p.setBrush(Rgb(kNeedleEye));
  p.drawEllipse(at(29.4, 42), 1.7 * k, 0.55 * k);
  strand_pens(tail);
}

// Draws the eye looking sideways by `look` (-1 far left .. 1 far right).
QPixmap EyePixmap(int size, double look) {
  const double u = size / 16.0;
  const int lw = LineWidth(size);
  const bool small = size <= 24;  // drawn pixel by pixel
  const bool rich = size >= 32;   // shading, gradients and a round highlight

  const int iris = OddPixels(7 * u);
  const int pupil = OddPixels(3 * u);
  Eye eye;
  eye.cx = (size - 1) / 2.0;
  // The iris's top edge lies on a pixel boundary, so the iris is crisp.
  eye.cy = std::round(6.5 * u - iris / 2.0) + iris / 2.0;
  eye.half_width = small ? eye.cx - 0.5 : eye.cx - lw / 2.0;
  eye.fullness = small ? 0 : 0.25;
  if (small) {
    // The lids' middle rows, sampled at pixel centres: the apex just inside its row's inner edge
    // gives a short flat top and two-pixel shoulders, an almond rather than a hexagon.
    eye.top = eye.cy - (std::round(eye.cy - 5 * u - 0.5) + 0.9);
    eye.bottom = std::round(eye.cy + 5 * u - 0.5) + 0.1 - eye.cy;
  } else {
    eye.top = eye.cy - SnapStroke(eye.cy - 5 * u, lw);
    eye.bottom = SnapStroke(eye.cy + 5 * u, lw) - eye.cy;
  }
  // Whole-pixel steps keep the iris crisp in every frame.
  const double dx = std::round(look * 2 * u);

  QPixmap pixmap = Blank(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);

  // The white, which also clips the iris.
  QPainterPath white;
  std::vector<EyeColumn> columns;
  if (small) {
    // Two pixels from 22 px on, so the tray's eye is not lighter than its 16-pixel row icon.
    columns = EyeColumns(eye, size >= 22 ? 2 : 1);
    for (const EyeColumn& c : columns) {
      if (c.lower_from > c.upper_to + 1) {
        white.addRect(c.x, c.upper_to + 1, 1, c.lower_from - c.upper_to - 1);
      }
    }
    white = white.simplified();
  } else {
    white = EyePath(eye);
  }
  p.setPen(Qt::NoPen);
  if (rich) {
    QLinearGradient shade(0, eye.cy - eye.top, 0, eye.cy + eye.bottom);
    shade.setColorAt(0, Rgb(kScleraShade));
    shade.setColorAt(0.45, Rgb(kSclera));
    shade.setColorAt(1, Rgb(kSclera));
    p.setBrush(shade);
  } else {
    p.setBrush(Rgb(kSclera));
  }
  p.drawPath(white);

  p.save();
  p.setClipPath(white);
  const QRectF iris_rect(eye.cx + dx - iris / 2.0, eye.cy - iris / 2.0, iris, iris);
  if (rich) {
    QRadialGradient glow(iris_rect.center(), iris / 2.0);
    glow.setColorAt(0, Rgb(kIrisLight));
    glow.setColorAt(0.7, Rgb(kIris));
    glow.setColorAt(1, Rgb(kIrisRim));
    p.setBrush(glow);
    p.drawEllipse(iris_rect);
  } else {
    p.setBrush(Rgb(kIrisRim));
    p.drawEllipse(iris_rect);
    p.setBrush(Rgb(kIris));
    p.drawEllipse(iris_rect.adjusted(lw, lw, -lw, -lw));
  }
  const QRectF pupil_rect(iris_rect.center().x() - pupil / 2.0, eye.cy - pupil / 2.0, pupil, pupil);
  p.setBrush(Rgb(kPupil));
  p.drawEllipse(pupil_rect);
  // A highlight at the pupil's upper left gives the eye life.
  if (rich) {
    const double g = pupil * 0.45;
    p.setBrush(Rgb(kSclera));
    p.drawEllipse(QRectF(pupil_rect.left() - g * 0.15, pupil_rect.top() - g * 0.15, g, g));
  } else {
    const int g = std::max(1, static_cast<int>(pupil / 2.5));
    p.fillRect(QRectF(pupil_rect.left(), pupil_rect.top(), g, g), Rgb(kSclera));
  }
  p.restore();

  if (small) {
    for (const EyeColumn& c : columns) {
      p.fillRect(c.x, c.upper_from, 1, c.upper_to - c.upper_from + 1, Rgb(kInk));
      p.fillRect(c.x, c.lower_from, 1, c.lower_to - c.lower_from + 1, Rgb(kInk));
    }
  } else {
    p.setBrush(Qt::NoBrush);
    p.setPen(Outline(kInk, lw));
    p.drawPath(white);
  }

  if (small) {
    DrawThreadSmall(p, size);
  } else {
    DrawThreadLarge(p, size);
  }
  return pixmap;
}

// ---- The buttons --------------------------------------------------------------------------

// Maps the 16-pixel design grid onto the pixel grid of one size.
struct Grid {
  int size;
  double u;
  int lw;
  explicit Grid(int s) : size(s), u(s / 16.0), lw(LineWidth(s)) {}
  // A pixel edge.
  double Edge(double v) const { return std::round(v * u); }
  // The centre of an outline that covers whole pixels.
  double Stroke(double v) const { return SnapStroke(v * u, lw); }
};

// A sheet of paper with a folded corner and lines of text: a forum post.
void DrawPage(QPainter& p, const Grid& g) {
  const double l = g.Stroke(2.5), r = g.Stroke(12.5), t = g.Stroke(0.5), b = g.Stroke(14.5);
  const double fold = g.Edge(4);
  QPainterPath page(QPointF(l, t));
  page.lineTo(r - fold, t);
  page.lineTo(r, t + fold);
  page.lineTo(r, b);
  page.lineTo(l, b);
  page.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(Rgb(kPaper));
  p.drawPath(page);
  QPainterPath ear(QPointF(r - fold, t));
  ear.lineTo(r - fold, t + fold);
  ear.lineTo(r, t + fold);
  ear.closeSubpath();
  p.setBrush(Rgb(kPaperShade));
  p.drawPath(ear);
  p.setBrush(Qt::NoBrush);
  p.setPen(Outline(kInk, g.lw));
  p.drawPath(page);
  p.drawPath(ear);
  // Lines of text, one pixel high at 16 px, two pixels apart.
  const double lh = std::max(1.0, g.Edge(1));
  for (const double row : {6.0, 8.0, 10.0}) {
    const double y = g.Edge(row);
    const double x0 = g.Edge(4.5), x1 = g.Edge(row == 10.0 ? 8 : 10.5);
    p.fillRect(QRectF(x0, y, x1 - x0, lh), Rgb(kTextLine));
  }
}

// A round badge in the lower right corner, with a white sign drawn by `sign`.
template <typename Sign>
void DrawBadge(QPainter& p, const Grid& g, QRgb light, QRgb fill, QRgb dark, Sign sign) {
  const int d = OddPixels(9 * g.u);
  const QRectF rect(g.size - d, g.size - d, d, d);
  QRadialGradient glow(rect.center() - QPointF(d * 0.2, d * 0.2), d * 0.7);
  glow.setColorAt(0, Rgb(light));
  glow.setColorAt(1, Rgb(fill));
  p.setPen(Qt::NoPen);
  p.setBrush(glow);
  p.drawEllipse(rect);
  p.setBrush(Qt::NoBrush);
  p.setPen(Outline(dark, g.lw));
  const double half = g.lw / 2.0;
  p.drawEllipse(rect.adjusted(half, half, -half, -half));
  sign(rect);
}

QPixmap NewPostPixmap(int size) {
  QPixmap pixmap = Blank(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const Grid g(size);
  DrawPage(p, g);
  DrawBadge(p, g, kGreenLight, kGreen, kGreenDark, [&](const QRectF& r) {
    // A plus of whole pixels centred on the badge's middle pixel.
    const double w = OddPixels(1.2 * g.u);
    const double arm = std::round(r.width() * 0.3);
    const QPointF c = r.center();
    p.fillRect(QRectF(c.x() - w / 2, c.y() - arm, w, 2 * arm), Rgb(kSclera));
    p.fillRect(QRectF(c.x() - arm, c.y() - w / 2, 2 * arm, w), Rgb(kSclera));
  });
  return pixmap;
}

QPixmap DeletePostPixmap(int size) {
  QPixmap pixmap = Blank(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const Grid g(size);
  DrawPage(p, g);
  DrawBadge(p, g, kRedLight, kRed, kRedDark, [&](const QRectF& r) {
    const int arm = static_cast<int>(std::round(r.width() * 0.22));
    const QPointF c = r.center();
    if (g.lw == 1) {
      // Small sizes: the two diagonals pixel by pixel, crisper than any antialiased line.
      const int x = static_cast<int>(std::floor(c.x())), y = static_cast<int>(std::floor(c.y()));
      for (int i = -arm; i <= arm; ++i) {
        p.fillRect(x + i, y + i, 1, 1, Rgb(kSclera));
        p.fillRect(x + i, y - i, 1, 1, Rgb(kSclera));
      }
      return;
    }
    p.setPen(QPen(Rgb(kSclera), 1.2 * g.u, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(-arm, -arm), c + QPointF(arm, arm));
    p.drawLine(c + QPointF(-arm, arm), c + QPointF(arm, -arm));
  });
  return pixmap;
}

// A floppy disk: the picture everyone reads as "save".
QPixmap SaveSettingsPixmap(int size) {
  QPixmap pixmap = Blank(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const Grid g(size);
  const double l = g.Stroke(1.5), r = g.Stroke(14.5), t = g.Stroke(1.5), b = g.Stroke(14.5);
  const double cut = g.Edge(2.5);
  QPainterPath body(QPointF(l, t));
  body.lineTo(r - cut, t);
  body.lineTo(r, t + cut);
  body.lineTo(r, b);
  body.lineTo(l, b);
  body.closeSubpath();
  QLinearGradient shine(0, t, 0, b);
  shine.setColorAt(0, Rgb(kDiskLight));
  shine.setColorAt(1, Rgb(kDisk));
  p.setPen(Qt::NoPen);
  p.setBrush(shine);
  p.drawPath(body);
  // The metal shutter with its window.
  p.fillRect(QRectF(g.Edge(4), g.Edge(2), g.Edge(8), g.Edge(4)), Rgb(kMetal));
  p.fillRect(QRectF(g.Edge(9), g.Edge(2.5), g.Edge(2), g.Edge(3)), Rgb(kInk));
  // The label.
  const QRectF label(g.Edge(4), g.Edge(8.5), g.Edge(8), g.Edge(6));
  p.fillRect(label, Rgb(kPaper));
  const double lh = std::max(1.0, g.Edge(1));
  p.fillRect(QRectF(g.Edge(5), g.Edge(10.5), g.Edge(6), lh), Rgb(kThread));
  p.fillRect(QRectF(g.Edge(5), g.Edge(12.5), g.Edge(6), lh), Rgb(kTextLine));
  p.setBrush(Qt::NoBrush);
  p.setPen(Outline(kInk, g.lw));
  p.drawPath(body);
  return pixmap;
}

// The floppy disk with an amber badge and a white dot: edits wait to be saved.
QPixmap SaveSettingsUnsavedPixmap(int size) {
  QPixmap pixmap = SaveSettingsPixmap(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const Grid g(size);
  DrawBadge(p, g, kAmberLight, kAmber, kAmberDark, [&](const QRectF& r) {
    // A square of whole pixels on the badge's middle pixel, round where there is room.
    const double d = OddPixels(3 * g.u);
    const QRectF dot(r.center().x() - d / 2, r.center().y() - d / 2, d, d);
    p.setPen(Qt::NoPen);
    p.setBrush(Rgb(kSclera));
    if (g.lw == 1) {
      p.fillRect(dot, Rgb(kSclera));
    } else {
      p.drawEllipse(dot);
    }
  });
  return pixmap;
}

// ---- The cache ----------------------------------------------------------------------------

// An icon that draws each of its sizes the first time that size is asked for,
// then keeps it: a start-up draws only the few it shows, not 66 pictures. A
// request is met by the size a full icon of all sizes would pick, the smallest
// at least as large, or the largest.
class DrawnIconEngine : public QIconEngine {
 public:
  using Draw = std::function<QPixmap(int)>;
  explicit DrawnIconEngine(Draw draw) : draw_(std::move(draw)) {}

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Drawn(size).pixmap(size, mode, state);
  }
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    Drawn(rect.size()).paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Drawn(size).actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    QList<QSize> sizes;
    if (mode != QIcon::Normal || state != QIcon::Off) return sizes;
    for (const int size : kSizes) sizes.push_back(QSize(size, size));
    return sizes;
  }
  QIconEngine* clone() const override { return new DrawnIconEngine(*this); }
  QString key() const override { return QStringLiteral("niteglaz-drawn"); }

 private:
  // The drawn sizes, the one that meets `wanted` among them.
  const QIcon& Drawn(const QSize& wanted) {
    const int side = std::max(wanted.width(), wanted.height());
    const auto fits = std::find_if(kSizes.begin(), kSizes.end(), [&](int s) { return s >= side; });
    const int size = fits != kSizes.end() ? *fits : kSizes.back();
    const size_t at =
        static_cast<size_t>(std::find(kSizes.begin(), kSizes.end(), size) - kSizes.begin());
    if (!drawn_sizes_[at]) {
      drawn_.addPixmap(draw_(size));
      drawn_sizes_[at] = true;
    }
    return drawn_;
  }

  Draw draw_;
  QIcon drawn_;
  std::array<bool, kSizes.size()> drawn_sizes_{};
};

QIcon BuildIcon(DrawnIconEngine::Draw draw) {
  return QIcon(new DrawnIconEngine(std::move(draw)));
}

std::size_t Index(ButtonPicture which) {
  return static_cast<std::size_t>(which);
}

struct Pictures {
  std::array<QIcon, kTrayFrames> frames;
  std::array<QIcon, kButtonPictures> buttons;
};

std::optional<Pictures>& Cache() {
  static std::optional<Pictures> cache;
  return cache;
}

const Pictures& Built() {
  std::optional<Pictures>& cache = Cache();
  if (!cache) {
    cache.emplace();
    for (int i = 0; i < kTrayFrames; ++i) {
      // The pupil sweeps right, back, left and back along a sine, so the loop has no seam.
      const double look = std::sin(2 * std::numbers::pi * i / kTrayFrames);
      cache->frames[i] = BuildIcon([look](int size) { return EyePixmap(size, look); });
    }
    cache->buttons[Index(ButtonPicture::kNewPost)] = BuildIcon(NewPostPixmap);
    cache->buttons[Index(ButtonPicture::kDeletePost)] = BuildIcon(DeletePostPixmap);
    cache->buttons[Index(ButtonPicture::kSaveSettings)] = BuildIcon(SaveSettingsPixmap);
    cache->buttons[Index(ButtonPicture::kSaveSettingsUnsaved)] =
        BuildIcon(SaveSettingsUnsavedPixmap);
    // Pixmaps belong to the GUI application: let them go with it.
    qAddPostRoutine([] { Cache().reset(); });
  }
  return *cache;
}

}  // namespace

QIcon TrayFrame(int index) {
  if (index < 0 || index >= kTrayFrames) return QIcon();
  return Built().frames[index];
}

QIcon ButtonIcon(ButtonPicture which) {
  return Built().buttons[Index(which)];
}

std::vector<QIcon> AllPictures() {
  std::vector<QIcon> icons;
  icons.reserve(kTrayFrames + kButtonPictures);
  for (int i = 0; i < kTrayFrames; ++i) icons.push_back(TrayFrame(i));
  for (int b = 0; b < kButtonPictures; ++b)
    icons.push_back(ButtonIcon(static_cast<ButtonPicture>(b)));
  return icons;
}
