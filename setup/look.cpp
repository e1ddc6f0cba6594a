/*
 * Gives the installer its dark blue and gold appearance and paints its pictures. apply_style sets
 * the base style, the palette and a style sheet, whose tick mark is a picture drawn at run time
 * and named by its path. The sheet selects widgets by object name and by dynamic properties, so a
 * property that changes on a live widget has to go through set_style_property. The banner is
 * repainted from scratch each time, with stars that depend only on its size, and disc_picture
 * draws its disc in code as well.
 */
#include "look.h"

#include "installer.h"
#include "texts.h"

#include <QConicalGradient>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QRadialGradient>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>

namespace {

// The style sheet repeats these five colours as hexadecimal text (gold is #d9b44a there), so a
// change here has to be made there too.
const QColor night(0x0f, 0x0e, 0x24);
const QColor card_blue(0x17, 0x15, 0x3a);
const QColor text_colour(0xe4, 0xe1, 0xf5);
const QColor muted(0x8f, 0x8b, 0xbd);
const QColor gold(0xd9, 0xb4, 0x4a);

QColor with_alpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

QPen thin_pen(const QColor &colour, double width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

QPalette installer_palette()
{
    QPalette p;
    const struct {
        QPalette::ColorRole role;
        QColor colour;
    } roles[] = {
        {QPalette::Window, night},
        {QPalette::WindowText, text_colour},
        {QPalette::Base, night},
        {QPalette::AlternateBase, card_blue},
        {QPalette::Text, text_colour},
        {QPalette::Button, card_blue},
        {QPalette::ButtonText, text_colour},
        {QPalette::Highlight, gold},
        {QPalette::HighlightedText, night},
        {QPalette::ToolTipBase, card_blue},
        {QPalette::ToolTipText, text_colour},
        {QPalette::PlaceholderText, muted},
    };
    // This sets a colour for the active, inactive and disabled groups alike, so the muted disabled
    // colours have to come after it or they would be overwritten.
    for (const auto &r : roles) p.setColor(r.role, r.colour);
    p.setColor(QPalette::Disabled, QPalette::Text, muted);
    p.setColor(QPalette::Disabled, QPalette::WindowText, muted);
    return p;
}

// The ticked box's mark, drawn here since the style sheet can only name a
// picture file. Empty when it could not be saved: the boxes then go unmarked.
QString check_mark_path()
{
    // Static because the style sheet holds only the path: a plain local would delete the folder on
    // return, before the picture is loaded.
    static QTemporaryDir folder;  // removed when the program ends
    if (!folder.isValid()) return {};
    QImage mark(32, 32, QImage::Format_ARGB32_Premultiplied);
    // At ratio 2 the 32 pixels are painted as 16 by 16 units, the size of the sheet's indicator;
    // the stroke's x of 12.5 lands at pixel 25.
    mark.setDevicePixelRatio(2);
    mark.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is saved.
        QPainter painter(&mark);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(night, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF stroke[] = {{3.5, 8.5}, {6.5, 11.5}, {12.5, 4.5}};
        painter.drawPolyline(stroke, 3);
    }
    const QString path = folder.path() + "/check.png";
    mark.save(path, "PNG");
    return path;
}

// A banner text line: the widget's font at a pixel size, left and centred.
void banner_text(QPainter &painter, const QFont &base, int pixel_size, int weight, double spacing, const QColor &colour,
                 const QRectF &rect, const QString &text)
{
    QFont font = base;
    font.setPixelSize(pixel_size);
    // A weight or spacing of 0 keeps the base font's own. Spacing is a percentage, so 100 would
    // change nothing and 108 widens each letter's advance by 8 percent.
    if (weight) font.setWeight(QFont::Weight(weight));
    if (spacing) font.setLetterSpacing(QFont::PercentageSpacing, spacing);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text);
}

}  // namespace

QString style_sheet_text()
{
    // Pairs of selector and declarations. Order matters where selectors are equally specific: the
    // later rule wins, so a button's :disabled stands after its :hover. %CHECK% is a placeholder
    // that apply_style fills in.
    static const char *const rules[][2] = {
        {"QWidget#root", "background: #0f0e24;"},
        {"QLabel", "color: #e4e1f5; background: transparent;"},
        {"QLabel#muted", "color: #8f8bbd;"},
        {"QLabel#cardTitle", "color: #d9b44a; font-weight: 600;"},
        {"QLabel#status[state=\"ok\"]", "color: #7ed492;"},
        {"QLabel#status[state=\"bad\"]", "color: #ff8a80;"},
        {"QFrame#card", "background: #17153a; border: 1px solid #2a2760; border-radius: 12px;"},
        {"QFrame#drop", "background: #121031; border: 2px dashed #3d3986; border-radius: 10px;"},
        {"QFrame#drop:hover, QFrame#drop[hot=\"true\"]", "border-color: #d9b44a; background: #1a1745;"},
        {"QCheckBox", "color: #e4e1f5; spacing: 10px; padding: 3px 0; background: transparent;"},
        {"QCheckBox::indicator",
         "width: 16px; height: 16px; border-radius: 4px; border: 1px solid #4a4596; background: #0f0e24;"},
        {"QCheckBox::indicator:hover", "border-color: #d9b44a;"},
        {"QCheckBox::indicator:checked", "background: #d9b44a; border-color: #d9b44a; image: url(%CHECK%);"},
        {"QProgressBar", "background: #0f0e24; border: 1px solid #2a2760; border-radius: 5px; max-height: 10px; "
                         "min-height: 10px;"},
        {"QProgressBar::chunk", "border-radius: 4px; background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 "
                                "#a8822a, stop:1 #f2d473);"},
        {"QPushButton", "color: #e4e1f5; background: #1f1c4a; border: 1px solid #34307a; border-radius: 9px; "
                        "padding: 10px 24px;"},
        {"QPushButton:hover", "background: #29255f;"},
        {"QPushButton:disabled", "color: #5e5a8a; background: #151333; border-color: #221f4e;"},
        {"QPushButton#primary", "color: #1d1500; font-weight: 700; background: qlineargradient(x1:0, y1:0, x2:0, "
                                "y2:1, stop:0 #f2d473, stop:1 #c4982c); border: none; padding: 10px 34px;"},
        {"QPushButton#primary:hover",
         "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f7e08f, stop:1 #d4a83a);"},
        {"QPushButton#primary:disabled", "color: #6b6440; background: #2e2a1c;"},
        {"QPushButton#outline", "color: #d9b44a; background: transparent; border: 1px solid #d9b44a;"},
        {"QPushButton#outline:hover", "background: #2a2540;"},
        {"QPushButton#outline:disabled", "color: #5e5a8a; border-color: #34307a;"},
        {"QToolTip", "color: #e4e1f5; background: #17153a; border: 1px solid #2a2760;"},
    };
    QString sheet = QStringLiteral("\n");
    // Each pair becomes one line, such as "QLabel#muted { color: #8f8bbd; }".
    for (const auto &rule : rules)
        sheet += QString::fromLatin1(rule[0]) + " { " + QString::fromLatin1(rule[1]) + " }\n";
    return sheet;
}

void apply_style(QApplication &app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(installer_palette());
    QString sheet = style_sheet_text();
    // An empty path leaves url() without a picture; the ticked box still shows by its gold fill.
    sheet.replace(QLatin1String("%CHECK%"), check_mark_path());
    app.setStyleSheet(sheet);
}

void set_style_property(QWidget *widget, const char *name, const QVariant &value)
{
    widget->setProperty(name, value);
    // Qt does not match property selectors again when a property changes. Taking the style off and
    // putting it back makes it do so; otherwise a label whose state turns from "ok" to "bad" would
    // keep its old colour.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

std::array<BannerStar, banner_star_count> banner_stars(int width, int height)
{
    // A fixed seed makes every repaint at one size give the same stars; with a random one they
    // would jump about. The draws are taken in the order x, y, r, alpha, so adding or swapping one
    // changes the whole sky.
    quint32 state = 388817;
    const auto next = [&state] {
        // Unsigned arithmetic wraps at 32 bits, which the generator relies on. The top 24 bits
        // divided by 2^24 give a value from 0 up to but not including 1: the first is about 0.923,
        // or x = 554 in a banner 600 wide.
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / 16777216.0;
    };
    std::array<BannerStar, banner_star_count> stars;
    for (BannerStar &star : stars) {
        star.x = next() * width;
        star.y = next() * height;
        // Radii run from 0.4 to just under 1.5, and alpha from 60 to 209.
        star.r = next() * 1.1 + 0.4;
        star.alpha = int(next() * 150 + 60);
    }
    return stars;
}

void Banner::paintEvent(QPaintEvent *)
{
    const double w = width(), h = height();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // Layers go from back to front: sky, glow, stars, figure, text and bottom line. Moving a fill
    // later would cover what was painted before it.
    QLinearGradient sky(0, 0, w, h);
    sky.setColorAt(0, QColor(0x22, 0x1c, 0x5c));
    sky.setColorAt(0.55, QColor(0x14, 0x12, 0x38));
    sky.setColorAt(1, night);
    painter.fillRect(rect(), sky);

    QRadialGradient glow(QPointF(0.8 * w, 0.35 * h), 1.1 * h);
    glow.setColorAt(0, with_alpha(gold, 70));
    // Ends in the same gold at alpha 0, so the glow only fades; beyond the radius the last stop
    // carries on, leaving the rest of the sky untouched.
    glow.setColorAt(1, with_alpha(gold, 0));
    painter.fillRect(rect(), glow);

    painter.setPen(Qt::NoPen);
    for (const BannerStar &star : banner_stars(width(), height())) {
        painter.setBrush(QColor(255, 255, 255, star.alpha));
        painter.drawEllipse(QRectF(star.x - star.r, star.y - star.r, 2 * star.r, 2 * star.r));
    }

    // Fractions of the banner's size, so the figure stretches with it: at 600 by 150 the first
    // point is (420, 45).
    static const QPointF fractions[8] = {{0.7, 0.3},  {0.8, 0.27},  {0.82, 0.55}, {0.71, 0.58},
                                         {0.62, 0.7}, {0.55, 0.62}, {0.88, 0.18}, {0.93, 0.36}};
    QPointF points[8];
    for (int i = 0; i < 8; i++) points[i] = QPointF(fractions[i].x() * w, fractions[i].y() * h);
    // Pairs of indices into points. The first four lines close a four-sided shape, and the others
    // branch off from its corners.
    static const int lines[8][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {3, 4}, {4, 5}, {1, 6}, {2, 7}};
    painter.setPen(thin_pen(with_alpha(gold, 110), 1.2));
    painter.setBrush(Qt::NoBrush);
    for (const auto &line : lines) painter.drawLine(points[line[0]], points[line[1]]);

    // Without this the gold line pen would outline the sparks, which are painted after the lines
    // to cover their ends.
    painter.setPen(Qt::NoPen);
    for (const QPointF &p : points) {
        // The gradient turns transparent at radius 7, exactly the edge of the 14-unit circle
        // below, so no rim shows.
        QRadialGradient spark(p, 7);
        spark.setColorAt(0, QColor(0xff, 0xf1, 0xc2));
        spark.setColorAt(0.35, QColor(0xf2, 0xd4, 0x73, 200));
        spark.setColorAt(1, QColor(0xf2, 0xd4, 0x73, 0));
        painter.setBrush(spark);
        painter.drawEllipse(QRectF(p.x() - 7, p.y() - 7, 14, 14));
    }

    // The three lines of text sit at fixed heights, the lowest ending at 124, whatever the
    // banner's size.
    banner_text(painter, font(), 34, 700, 108, gold, QRectF(28, 30, w, 44), QStringLiteral("ARVENDEL"));
    banner_text(painter, font(), 16, 0, 125, text_colour, QRectF(30, 76, w, 24),
                QString::fromUtf8("THE VORHUNE  ·  PC PORT"));
    banner_text(painter, font(), 12, 0, 0, muted, QRectF(30, 104, w, 20),
                pick_text(texts::version_line).arg(QLatin1String(texts::version)));

    painter.setPen(thin_pen(with_alpha(gold, 90), 1));
    // Half a unit up, the one-unit pen fills just the bottom row: from 149 to 150 in a banner 150
    // high.
    painter.drawLine(QPointF(0, h - 0.5), QPointF(w, h - 0.5));
}

QPixmap disc_picture()
{
    QPixmap picture(92, 92);
    // 92 pixels at ratio 2 make 46 units, hence the centre at 23 for all three circles.
    picture.setDevicePixelRatio(2);
    // A new pixmap's contents are undefined, and the corners outside the disc are never painted.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);

    QConicalGradient rainbow(QPointF(23, 23), 30);
    rainbow.setColorAt(0, QColor(0xf2, 0xd4, 0x73));
    rainbow.setColorAt(0.25, QColor(0x8e, 0x84, 0xe0));
    rainbow.setColorAt(0.5, gold);
    rainbow.setColorAt(0.75, QColor(0x6c, 0xc4, 0xd8));
    // Same colour as at 0, so no seam shows where the sweep closes.
    rainbow.setColorAt(1, QColor(0xf2, 0xd4, 0x73));
    painter.setPen(Qt::NoPen);
    painter.setBrush(rainbow);
    painter.drawEllipse(QRectF(1, 1, 44, 44));

    // The hole is opaque paint, so it does not take on the colour behind the picture.
    painter.setBrush(night);
    painter.drawEllipse(QRectF(16.56, 16.56, 12.88, 12.88));

    painter.setBrush(Qt::NoBrush);
    painter.setPen(thin_pen(QColor(255, 255, 255, 90), 1));
    painter.drawEllipse(QRectF(11.96, 11.96, 22.08, 22.08));
    return picture;
}
