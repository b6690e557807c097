// Draws the player's artwork (skinned buttons, masks, the window icon) as PNG
// files and writes the Qt resource file that lists them under /icons.
// Run by the build: make_artwork OUTPUT_DIR
// The application icon for the desktop, as PNG files of the hicolor theme's
// sizes and one SVG drawn from the same shapes:
//   make_artwork --icons OUTPUT_DIR NAME   (writes OUTPUT_DIR/hicolor/SIZE/apps/NAME.*)
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

using Glyph = std::function<void(QPainter&, const QRectF&)>;

// Each button is drawn once in each of these states.
enum class State { Normal, Hover, Pressed };

struct Palette {
    QColor face;
    QColor edge;
    QColor glyph;
};

// Normal leaves the switch for the last return, so the function has a result on every path.
Palette paletteFor(State state) {
    switch (state) {
    case State::Hover:
        return {QColor(88, 88, 96), QColor(150, 150, 160), QColor(255, 255, 255)};
    case State::Pressed:
        return {QColor(36, 36, 40), QColor(110, 110, 120), QColor(255, 200, 40)};
    case State::Normal:
        break;
    }
    return {QColor(64, 64, 70), QColor(120, 120, 130), QColor(215, 215, 215)};
}

// Paints from back to front: background, rounded face, glyph. The glyph function gets a painter
// with no pen and the state's glyph colour as brush, so by default it draws filled shapes. It runs
// last, which is why drawSync may change pen and brush without restoring them.
QImage drawButton(QSize size, State state, const Glyph& glyph) {
    QImage image(size, QImage::Format_RGB32);
    // The format carries no alpha, so the corners outside the rounded face keep this dark fill.
    image.fill(QColor(32, 32, 32));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const Palette colours = paletteFor(state);
    // The half-pixel inset centres the 1-pixel outline on the outermost pixels: on a 30-pixel
    // button the face runs from 0.5 to 29.5 and the pen covers 0 to 30.
    const QRectF face(0.5, 0.5, size.width() - 1.0, size.height() - 1.0);
    painter.setPen(QPen(colours.edge, 1.0));
    painter.setBrush(colours.face);
    painter.drawRoundedRect(face, 6, 6);
    // A quarter of the button's size comes off each side: at 30 pixels the box runs from 0.5 + 7.5
    // = 8 to 29.5 - 7.5 = 22, so it is 14 wide.
    QRectF glyphBox = face.adjusted(size.width() * 0.25, size.height() * 0.25, -size.width() * 0.25,
                                    -size.height() * 0.25);
    // One pixel right and down makes the glyph seem to sink with the button.
    if (state == State::Pressed)
        glyphBox.translate(1, 1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.glyph);
    glyph(painter, glyphBox);
    return image;
}

// Black inside the button's shape, white outside.
QImage drawMask(QSize size) {
    // Antialiasing stays off here so that each pixel is pure black or white. The corner radius has
    // to match the face in drawButton.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(QRect(QPoint(0, 0), size), 6, 6);
    return image;
}

// A triangle pointing right, its left edge moved in by 15% of the width. drawPlay and iconSvg
// share it, so the bitmap and SVG icons keep the same outline.
QPainterPath playPath(const QRectF& r) {
    QPainterPath path;
    path.moveTo(r.left() + r.width() * 0.15, r.top());
    path.lineTo(r.right(), r.center().y());
    path.lineTo(r.left() + r.width() * 0.15, r.bottom());
    path.closeSubpath();
    return path;
}

void drawPlay(QPainter& p, const QRectF& r) {
    p.drawPath(playPath(r));
}

void drawPause(QPainter& p, const QRectF& r) {
    // Two bars of 34% leave a 32% gap: in a box 14 wide, 4.76 each with 4.48 between them.
    const double bar = r.width() * 0.34;
    p.drawRect(QRectF(r.left(), r.top(), bar, r.height()));
    p.drawRect(QRectF(r.right() - bar, r.top(), bar, r.height()));
}

void drawStop(QPainter& p, const QRectF& r) {
    p.drawRect(r.adjusted(1, 1, -1, -1));
}

void drawSnapshot(QPainter& p, const QRectF& r) {
    // The body starts at 25% of the height while the bump on top reaches down to 30%, so the two
    // overlap and show no seam.
    const QRectF body(r.left() - 1, r.top() + r.height() * 0.25, r.width() + 2, r.height() * 0.75);
    p.drawRoundedRect(body, 2, 2);
    p.drawRect(
        QRectF(r.center().x() - r.width() * 0.2, r.top(), r.width() * 0.4, r.height() * 0.3));
    // The lens is a dark disc painted over the body; the caller's brush is put back afterwards.
    const QBrush keep = p.brush();
    p.setBrush(QColor(40, 40, 44));
    p.drawEllipse(QPointF(body.center().x(), body.center().y()), body.height() * 0.3,
                  body.height() * 0.3);
    p.setBrush(keep);
}

void drawOpen(QPainter& p, const QRectF& r) {
    QPainterPath folder;
    // The outline runs clockwise from the tab's top left corner; the tab covers 40% of the width,
    // then slopes down to the folder's top edge at 20% of the height.
    folder.moveTo(r.left() - 1, r.top() + 1);
    folder.lineTo(r.left() + r.width() * 0.4, r.top() + 1);
    folder.lineTo(r.left() + r.width() * 0.5, r.top() + r.height() * 0.2);
    folder.lineTo(r.right() + 1, r.top() + r.height() * 0.2);
    folder.lineTo(r.right() + 1, r.bottom());
    folder.lineTo(r.left() - 1, r.bottom());
    folder.closeSubpath();
    p.drawPath(folder);
}

void drawSingle(QPainter& p, const QRectF& r) {
    p.drawRect(r);
}

void drawQuad(QPainter& p, const QRectF& r) {
    // Four cells with a 2-pixel gap: a box 20 wide gives cells of 9. In the loop k % 2 is the
    // column and k / 2 the row, so k = 3 is the bottom right cell.
    const double w = (r.width() - 2) / 2;
    const double h = (r.height() - 2) / 2;
    for (int k = 0; k < 4; ++k)
        p.drawRect(QRectF(r.left() + (k % 2) * (w + 2), r.top() + (k / 2) * (h + 2), w, h));
}

// Panels in step: a clock face with its hands.
void drawSync(QPainter& p, const QRectF& r) {
    // The shorter side keeps the face round in a box that is not square. The 2 added here are
    // taken off again by the inset of the ellipse, which leaves room for the outer half of the
    // 2-pixel pen.
    const double d = std::min(r.width(), r.height()) + 2;
    const QRectF face(r.center().x() - d / 2, r.center().y() - d / 2, d, d);
    // A ring in the glyph's colour, hands in the same colour.
    const QColor colour = p.brush().color();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawEllipse(face.adjusted(1, 1, -1, -1));
    const QPointF c = face.center();
    // Both hands start at the centre: the upright one is a quarter of d long, the level one a
    // fifth (half of d less 0.3 d).
    p.drawLine(c, QPointF(c.x(), face.top() + d * 0.25));
    p.drawLine(c, QPointF(face.right() - d * 0.3, c.y()));
}

// The application icon's shapes, on a 32 x 32 grid; larger icons scale them.
constexpr int kIconGrid = 32;
const QRectF kIconBody(1, 4, 30, 24);
constexpr double kIconBodyRadius = 4;
constexpr double kIconEdgeWidth = 1.5;
const QColor kIconEdge(200, 200, 200);
const QColor kIconFace(0, 96, 64);
const QColor kIconGlyph(255, 255, 0);
const QRectF kIconGlyphBox(11, 9, 12, 14);

QImage drawIcon(int size = kIconGrid) {
    // Unlike the buttons, the icon has an alpha channel, so the area around its body stays
    // transparent.
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Scaling the painter also scales the pen: at size 16 the factor is 0.5 and the edge becomes
    // 0.75 pixels wide. Without the conversion to double, 16 / 32 would be 0.
    painter.scale(double(size) / kIconGrid, double(size) / kIconGrid);
    painter.setPen(QPen(kIconEdge, kIconEdgeWidth));
    painter.setBrush(kIconFace);
    painter.drawRoundedRect(kIconBody, kIconBodyRadius, kIconBodyRadius);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kIconGlyph);
    drawPlay(painter, kIconGlyphBox);
    return image;
}

// The same icon as SVG text, from the same shapes.
QString iconSvg() {
    QString glyph;
    const QPainterPath play = playPath(kIconGlyphBox);
    // Writes a move or line command for each element, beginning "M12.8 9 L23 16 L12.8 23". This
    // holds only while playPath has straight edges; the points of a curve would come out as lines.
    for (int i = 0; i < play.elementCount(); ++i) {
        const QPainterPath::Element e = play.elementAt(i);
        glyph += QStringLiteral("%1%2 %3 ")
                     .arg(e.isMoveTo() ? QLatin1Char('M') : QLatin1Char('L'))
                     .arg(e.x)
                     .arg(e.y);
    }
    glyph += QLatin1Char('Z');
    // Each arg() fills the lowest-numbered marker still left, so the calls must stay in marker
    // order. %1 stands in four places, and the grid size fills them all at once.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" "
                          "viewBox=\"0 0 %1 %1\">\n"
                          "  <rect x=\"%2\" y=\"%3\" width=\"%4\" height=\"%5\" rx=\"%6\" "
                          "fill=\"%7\" stroke=\"%8\" stroke-width=\"%9\"/>\n")
               .arg(kIconGrid)
               .arg(kIconBody.x())
               .arg(kIconBody.y())
               .arg(kIconBody.width())
               .arg(kIconBody.height())
               .arg(kIconBodyRadius)
               .arg(kIconFace.name(), kIconEdge.name())
               .arg(kIconEdgeWidth) +
           QStringLiteral("  <path d=\"%1\" fill=\"%2\"/>\n</svg>\n").arg(glyph, kIconGlyph.name());
}

// QSaveFile writes to a temporary file and replaces the target only on commit, so a failed write
// leaves an earlier file intact. Failure ends the whole program with code 1.
void writeOrExit(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        std::fprintf(stderr, "make_artwork: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// OUTPUT_DIR/hicolor/NxN/apps/NAME.png for the usual theme sizes, and scalable/apps/NAME.svg.
int writeDesktopIcons(const QDir& out, const QString& name) {
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString path =
            out.filePath(QStringLiteral("hicolor/%1x%1/apps/%2.png").arg(size).arg(name));
        // QImage::save does not create folders, and each size has its own.
        QDir().mkpath(QFileInfo(path).path());
        if (!drawIcon(size).save(path, "PNG")) {
            std::fprintf(stderr, "make_artwork: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    writeOrExit(out.filePath(QStringLiteral("hicolor/scalable/apps/%1.svg").arg(name)),
                iconSvg().toUtf8());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The count is tested first, so argv[1] is read only when it exists. Wrong usage returns 2,
    // while a failed write gives 1.
    const bool desktopIcons = argc == 4 && !std::strcmp(argv[1], "--icons");
    if (argc != 2 && !desktopIcons) {
        std::fprintf(stderr, "usage: make_artwork OUTPUT_DIR\n"
                             "       make_artwork --icons OUTPUT_DIR NAME\n");
        return 2;
    }
    // Must be set before QGuiApplication is constructed, which picks the platform plugin then.
    // With offscreen, the tool runs on a build machine without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (desktopIcons)
        return writeDesktopIcons(QDir(QString::fromLocal8Bit(argv[2])),
                                 QString::fromLocal8Bit(argv[3]));
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

    // Filled by save in the order of drawing and read back for the resource file, so a picture
    // must be saved before that loop to be listed.
    QStringList files;
    auto save = [&](const QImage& image, const QString& name) {
        // The name stays relative: artwork.qrc is written to the same folder, and its entries are
        // resolved from there.
        const QString file = name + QStringLiteral(".png");
        if (!image.save(out.filePath(file), "PNG")) {
            std::fprintf(stderr, "make_artwork: cannot write %s\n", qPrintable(file));
            std::exit(1);
        }
        files << file;
    };

    struct Button {
        const char* name;
        Glyph glyph;
        QSize normalSize;
        QSize stateSize;
    };
    const QSize small(30, 30);
    const Button buttons[] = {
        {"play", drawPlay, small, small},
        {"pause", drawPause, small, small},
        {"stop", drawStop, small, small},
        {"snapshot", drawSnapshot, small, small},
        {"open", drawOpen, small, small},
        {"single", drawSingle, QSize(42, 34), QSize(42, 34)},
        {"quad", drawQuad, QSize(42, 33), QSize(42, 33)},
        {"sync", drawSync, QSize(42, 34), QSize(42, 34)},
    };
    // Three pictures for each button: "play" gives play.png, play_hover.png and play_pressed.png.
    // The seven buttons make 21 files, and the two masks and the icon bring the list to 24.
    for (const Button& b : buttons) {
        const QString name = QString::fromLatin1(b.name);
        save(drawButton(b.normalSize, State::Normal, b.glyph), name);
        save(drawButton(b.stateSize, State::Hover, b.glyph), name + QStringLiteral("_hover"));
        save(drawButton(b.stateSize, State::Pressed, b.glyph), name + QStringLiteral("_pressed"));
    }
    save(drawMask(small), QStringLiteral("button_mask"));
    save(drawMask(QSize(42, 34)), QStringLiteral("layout_mask"));
    save(drawIcon(), QStringLiteral("corvexa"));

    QFile qrc(out.filePath(QStringLiteral("artwork.qrc")));
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "make_artwork: cannot write artwork.qrc\n");
        return 1;
    }
    // Declared after the file, so it is destroyed first and flushes its buffered text while the
    // file is still open.
    QTextStream stream(&qrc);
    stream << "<RCC>\n  <qresource prefix=\"/icons\">\n";
    for (const QString& file : files)
        stream << "    <file>" << file << "</file>\n";
    stream << "  </qresource>\n</RCC>\n";
    return 0;
}
