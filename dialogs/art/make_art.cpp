// Draws the dialog framework's pictures: the OK and Cancel glyphs (two
// images of 18 x 18 side by side, enabled then disabled, as a bit button's
// glyph strip with NumGlyphs 2; 16 colours on olive, which the button treats
// as transparent because it is the bottom-left pixel) and the header bitmap MAP_TOOLS (48 x 47, 24-bit: a sheet of
// paper with a magnifying glass and a pencil, on button face grey, which the
// header treats as transparent because it is the bottom-left pixel), and the
// header background MAP_TOOLBG (537 x 130, 24-bit).
//
// Not part of the build: the pictures are committed beside this file. To
// redraw them:
//   g++ -std=c++20 -fPIC make_art.cpp $(pkg-config --cflags --libs Qt6Gui) -o make_art
//   QT_QPA_PLATFORM=offscreen ./make_art <folder>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

// The classic 16-colour palette; glyphs use nothing else.
const QList<QRgb> kPalette = {
    qRgb(0, 0, 0),       qRgb(128, 0, 0),     qRgb(0, 128, 0),     qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128),   qRgb(0, 128, 128),   qRgb(192, 192, 192),
    qRgb(128, 128, 128), qRgb(255, 0, 0),     qRgb(0, 255, 0),     qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255),   qRgb(0, 255, 255),   qRgb(255, 255, 255)};
const QRgb kOlive = qRgb(128, 128, 0);

QImage blankGlyph()
{
    QImage img(18, 18, QImage::Format_RGB32);
    img.fill(kOlive);
    return img;
}

void plot(QImage &img, int x, int y, QRgb c)
{
    if (x >= 0 && y >= 0 && x < img.width() && y < img.height())
        img.setPixel(x, y, c);
}

// A pixel mask drawn row by row: '#' body, '+' highlight, '.' shade.
using Mask = QList<const char *>;

const Mask kTick = {
    "..................",
    "..................",
    "..................",
    "..............#...",
    ".............##...",
    "............###...",
    "...........###....",
    "...#......###.....",
    "...##....###......",
    "...###..###.......",
    "....######........",
    ".....####.........",
    "......##..........",
    "..................",
    "..................",
    "..................",
    "..................",
    "..................",
};

const Mask kCross = {
    "..................",
    "..................",
    "..................",
    "...##.......##....",
    "...###.....###....",
    "....###...###.....",
    ".....###.###......",
    "......#####.......",
    ".......###........",
    "......#####.......",
    ".....###.###......",
    "....###...###.....",
    "...###.....###....",
    "...##.......##....",
    "..................",
    "..................",
    "..................",
    "..................",
};

bool inMask(const Mask &m, int x, int y)
{
    return y >= 0 && y < m.size() && x >= 0 && x < 18 && m[y][x] == '#';
}

// Enabled: dark body with a light upper-left edge, as a raised stroke.
QImage enabledGlyph(const Mask &m, QRgb dark, QRgb light)
{
    QImage img = blankGlyph();
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 18; ++x)
            if (inMask(m, x, y))
                plot(img, x, y, (inMask(m, x - 1, y) && inMask(m, x, y - 1)) ? dark : light);
    return img;
}

// Disabled: the shape in grey with a white shadow one pixel down-right, the
// engraved look of a disabled button picture.
QImage disabledGlyph(const Mask &m)
{
    QImage img = blankGlyph();
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 18; ++x)
            if (inMask(m, x, y)) {
                if (!inMask(m, x + 1, y + 1))
                    plot(img, x + 1, y + 1, qRgb(255, 255, 255));
            }
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 18; ++x)
            if (inMask(m, x, y))
                plot(img, x, y, qRgb(128, 128, 128));
    return img;
}

QImage strip(const QImage &up, const QImage &disabled)
{
    QImage img(up.width() + disabled.width(), up.height(), QImage::Format_RGB32);
    QPainter p(&img);
    p.drawImage(0, 0, up);
    p.drawImage(up.width(), 0, disabled);
    return img;
}

QImage to16Colours(const QImage &img)
{
    return img.convertToFormat(QImage::Format_Indexed8, kPalette, Qt::ThresholdDither | Qt::AvoidDither);
}

QImage mapTools()
{
    const QColor face(240, 240, 240);
    QImage img(48, 47, QImage::Format_RGB32);
    img.fill(face);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    // The sheet, with its upper right corner folded.
    QPainterPath sheet;
    sheet.moveTo(6.5, 3.5);
    sheet.lineTo(27.5, 3.5);
    sheet.lineTo(35.5, 11.5);
    sheet.lineTo(35.5, 42.5);
    sheet.lineTo(6.5, 42.5);
    sheet.closeSubpath();
    p.setBrush(QColor(255, 255, 255));
    p.setPen(QPen(QColor(96, 96, 96), 1));
    p.drawPath(sheet);
    QPainterPath fold;
    fold.moveTo(27.5, 3.5);
    fold.lineTo(27.5, 11.5);
    fold.lineTo(35.5, 11.5);
    fold.closeSubpath();
    p.setBrush(QColor(210, 210, 210));
    p.drawPath(fold);
    // Lines of writing.
    p.setPen(QPen(QColor(70, 110, 190), 1));
    for (int y = 10; y <= 38; y += 4)
        p.drawLine(QPointF(10.5, y + 0.5), QPointF(y < 14 ? 24.5 : 31.5, y + 0.5));

    // The pencil, lying diagonally across the sheet, writing at the lower left.
    p.save();
    p.translate(12, 31);
    p.rotate(-45);  // the tip at the lower left, the eraser up to the right
    const double len = 26, w = 5;
    p.setPen(QPen(QColor(90, 60, 20), 0.8));
    p.setBrush(QColor(245, 190, 40));
    p.drawRect(QRectF(0, -w / 2, len, w));  // body
    p.setBrush(QColor(230, 120, 140));
    p.drawRect(QRectF(len, -w / 2, 4, w));  // eraser
    p.setBrush(QColor(180, 180, 190));
    p.drawRect(QRectF(len - 2, -w / 2, 2, w));  // ferrule
    QPainterPath tip;
    tip.moveTo(0, -w / 2);
    tip.lineTo(-6, 0);
    tip.lineTo(0, w / 2);
    tip.closeSubpath();
    p.setBrush(QColor(235, 200, 150));
    p.drawPath(tip);
    QPainterPath lead;
    lead.moveTo(-4, -w / 6);
    lead.lineTo(-6, 0);
    lead.lineTo(-4, w / 6);
    lead.closeSubpath();
    p.setBrush(QColor(40, 40, 40));
    p.drawPath(lead);
    p.restore();

    // The magnifying glass over the lower right of the sheet.
    p.setPen(QPen(QColor(110, 60, 20), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(37, 38), QPointF(44, 45));  // handle
    p.setPen(QPen(QColor(60, 60, 70), 2.5));
    p.setBrush(QColor(170, 215, 245, 200));
    p.drawEllipse(QPointF(31, 32), 7.5, 7.5);  // rim and lens
    p.setPen(QPen(QColor(255, 255, 255), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(26, 27, 7, 7), 90 * 16, 90 * 16);  // glint
    p.end();
    // The header keys out the bottom-left pixel's colour.
    img.setPixel(0, 46, face.rgb());
    return img;
}

// The header background MAP_TOOLBG (537 x 130, 24-bit): blue, darker to
// the right, crossed by a few soft light streaks. The module carries it for
// dialogs that want a picture header; no code of the module loads it.
QImage mapToolBg()
{
    QImage img(537, 130, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 537, 130);
    sky.setColorAt(0, QColor(70, 130, 210));
    sky.setColorAt(1, QColor(20, 60, 150));
    p.fillRect(img.rect(), sky);
    struct Streak { double x, width, alpha; };
    const Streak streaks[] = {{40, 60, 70}, {150, 24, 90}, {230, 90, 45}, {360, 30, 80}, {430, 70, 40}};
    for (const Streak &s : streaks) {
        QLinearGradient light(s.x, 0, s.x + s.width, 0);
        light.setColorAt(0, QColor(255, 255, 255, 0));
        light.setColorAt(0.5, QColor(255, 255, 255, int(s.alpha)));
        light.setColorAt(1, QColor(255, 255, 255, 0));
        QPainterPath band;
        band.moveTo(s.x, 130);
        band.lineTo(s.x + 50, 0);
        band.lineTo(s.x + 50 + s.width, 0);
        band.lineTo(s.x + s.width, 130);
        band.closeSubpath();
        p.fillPath(band, light);
    }
    p.end();
    return img;
}

}  // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    bool ok = true;
    ok &= to16Colours(strip(enabledGlyph(kTick, qRgb(0, 128, 0), qRgb(0, 255, 0)), disabledGlyph(kTick)))
              .save(dir + "/glyph_ok.png");
    ok &= to16Colours(strip(enabledGlyph(kCross, qRgb(128, 0, 0), qRgb(255, 0, 0)), disabledGlyph(kCross)))
              .save(dir + "/glyph_cancel.png");
    ok &= mapTools().convertToFormat(QImage::Format_RGB888).save(dir + "/MAP_TOOLS.bmp");
    ok &= mapToolBg().convertToFormat(QImage::Format_RGB888).save(dir + "/MAP_TOOLBG.bmp");
    return ok ? 0 : 1;
}
