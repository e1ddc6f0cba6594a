/*
 * Checks the installer's appearance, partly by reading the application's palette and style sheet
 * and partly by rendering widgets and looking at their pixels. The pixel tests on widgets go
 * through picture_of, which fixes the image format, and count_near tolerates the small colour
 * shifts of smoothed edges. State changes are made with set_style_property and judged right after
 * it returns. The banner and disc tests compare drawn pixels with the geometry the drawing code
 * reports or is expected to have.
 */
#include "window_fixture.h"

#include "look.h"
#include "window.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QRegularExpression>
#include <QStyle>

namespace {

// A single pixel format makes whole images comparable with == and keeps the colours read
// independent of the platform's pixmap format.
QImage picture_of(QWidget &widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Pixels of `image` within `area` that are `colour` give or take `slack` per channel.
int count_near(const QImage &image, const QRect &area, const QColor &colour, int slack = 8)
{
    int n = 0;
    // bottom() and right() name the last row and column inside the rectangle, hence <=. For
    // QRect(0, 0, 24, 30) that is rows 0 to 29 and columns 0 to 23. The area must lie within the
    // image.
    for (int y = area.top(); y <= area.bottom(); y++)
        for (int x = area.left(); x <= area.right(); x++) {
            const QColor c = image.pixelColor(x, y);
            // Each match adds 1 as a converted bool. Alpha is not compared.
            n += std::abs(c.red() - colour.red()) <= slack && std::abs(c.green() - colour.green()) <= slack &&
                 std::abs(c.blue() - colour.blue()) <= slack;
        }
    return n;
}

class LookTest : public WindowTest {};

const QColor night("#0f0e24");
const QColor gold("#d9b44a");

TEST_F(LookTest, StyleSetsFusionPaletteAndSheet)
{
    const QPalette p = QApplication::palette();
    const struct {
        QPalette::ColorGroup group;
        QPalette::ColorRole role;
        const char *colour;
    } cases[] = {
        {QPalette::Active, QPalette::Window, "#0f0e24"},
        {QPalette::Inactive, QPalette::WindowText, "#e4e1f5"},
        {QPalette::Active, QPalette::Base, "#0f0e24"},
        {QPalette::Active, QPalette::AlternateBase, "#17153a"},
        {QPalette::Active, QPalette::Text, "#e4e1f5"},
        {QPalette::Active, QPalette::Button, "#17153a"},
        {QPalette::Active, QPalette::ButtonText, "#e4e1f5"},
        {QPalette::Active, QPalette::Highlight, "#d9b44a"},
        {QPalette::Active, QPalette::HighlightedText, "#0f0e24"},
        {QPalette::Active, QPalette::ToolTipBase, "#17153a"},
        {QPalette::Active, QPalette::ToolTipText, "#e4e1f5"},
        {QPalette::Active, QPalette::PlaceholderText, "#8f8bbd"},
        {QPalette::Disabled, QPalette::Text, "#8f8bbd"},
        {QPalette::Disabled, QPalette::WindowText, "#8f8bbd"},
        {QPalette::Disabled, QPalette::Button, "#17153a"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(p.color(c.group, c.role), QColor(c.colour)) << c.colour << " role " << int(c.role);

    const QString sheet = qApp->styleSheet();
    EXPECT_TRUE(sheet.startsWith("\nQWidget#root { background: #0f0e24; }\n"));
    EXPECT_TRUE(sheet.endsWith("\nQToolTip { color: #e4e1f5; background: #17153a; border: 1px solid #2a2760; }\n"));
    EXPECT_FALSE(sheet.contains("%CHECK%"));
    // The sheet opens with a newline before its first rule, so 25 rules give 26.
    EXPECT_EQ(sheet.count('\n'), 26);  // 25 rules, one a line
    const QRegularExpressionMatch url = QRegularExpression("image: url\\(([^)]*)\\)").match(sheet);
    ASSERT_TRUE(url.hasMatch());
    EXPECT_EQ(QFileInfo(url.captured(1)).fileName(), "check.png");
    // Putting the found path back into the template must give the applied sheet exactly, so no
    // other part of it may differ.
    QString expected = style_sheet_text();
    EXPECT_EQ(expected.replace("%CHECK%", url.captured(1)), sheet);

    // The mark: 32 x 32, transparent around a dark stroke.
    const QImage mark = QImage(url.captured(1)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(mark.size(), QSize(32, 32));
    EXPECT_EQ(mark.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(mark.pixelColor(31, 31).alpha(), 0);
    const QColor stroke = mark.pixelColor(13, 23);  // (6.5, 11.5) in logical units
    EXPECT_GT(stroke.alpha(), 200);
    // The mask drops alpha, because a smoothed stroke may be slightly transparent; the line above
    // bounds that separately.
    EXPECT_EQ(stroke.rgb() & 0xffffff, night.rgb() & 0xffffff);
}

TEST_F(LookTest, TickedBoxIsGoldWithADarkMark)
{
    QCheckBox box("an option");
    box.resize(200, 30);
    // The left 24 pixels hold the indicator, and leaving out the rest keeps the label's text from
    // being counted.
    const QRect indicator(0, 0, 24, 30);
    const QImage off = picture_of(box);
    EXPECT_EQ(count_near(off, indicator, gold), 0);
    box.setChecked(true);
    const QImage on = picture_of(box);
    EXPECT_GT(count_near(on, indicator, gold), 60);
    EXPECT_GT(count_near(on, indicator, night, 12), 4);  // the mark inside the gold square
    // The gold covers the dark inside of the unticked box, so the dark count must fall, though not
    // to nothing, since the mark is dark as well.
    EXPECT_LT(count_near(on, indicator, night, 12), count_near(off, indicator, night, 12));
}

TEST_F(LookTest, StatusColourFollowsItsState)
{
    QLabel status("✓  status");
    status.setObjectName("status");
    const struct {
        const char *state;
        const char *colour;
    } cases[] = {{"ok", "#7ed492"}, {"bad", "#ff8a80"}, {"ok", "#7ed492"}};
    // "ok" comes again after "bad" to show that the colour also changes back.
    for (const auto &c : cases) {
        // Qt does not restyle a widget by itself when a dynamic property changes, so a plain
        // setProperty could leave the old colour in place.
        set_style_property(&status, "state", QString(c.state));
        EXPECT_EQ(status.palette().color(status.foregroundRole()), QColor(c.colour)) << c.state;
    }
}

TEST_F(LookTest, HotDropZoneLightsUp)
{
    DropZone zone;
    zone.resize(400, 86);
    // For 400 x 86 this is the point (392, 43).
    const QPoint inside(zone.width() - 8, zone.height() / 2);  // within the border, beside the texts
    EXPECT_EQ(picture_of(zone).pixelColor(inside), QColor("#121031"));
    set_style_property(&zone, "hot", true);
    EXPECT_EQ(picture_of(zone).pixelColor(inside), QColor("#1a1745"));
    set_style_property(&zone, "hot", false);
    EXPECT_EQ(picture_of(zone).pixelColor(inside), QColor("#121031"));
}

TEST_F(LookTest, BannerPaintsTheSameStarsEveryTime)
{
    Banner banner;
    banner.resize(720, 150);
    const QImage first = picture_of(banner);
    const QImage second = picture_of(banner);
    EXPECT_EQ(first, second);

    // The size matches the banner's, so star positions can be used directly as pixel positions in
    // `first`.
    const auto stars = banner_stars(720, 150);
    EXPECT_EQ(stars.size(), 90u);
    int lit = 0;
    for (const BannerStar &s : stars) {
        EXPECT_TRUE(s.x >= 0 && s.x < 720 && s.y >= 0 && s.y < 150);
        EXPECT_TRUE(s.r >= 0.4 && s.r < 1.5);
        EXPECT_TRUE(s.alpha >= 60 && s.alpha <= 209);
        // A bright star away from the texts and the constellation stands out.
        if (s.alpha > 120 && s.r > 0.9 && s.x > 300 && s.x < 380 && s.y > 5 && s.y < 145) {
            const QColor centre = first.pixelColor(int(s.x), int(s.y));
            // Four pixels away is beyond the star itself, whose radius stays below 1.5, so this
            // reads the background.
            const QColor beside = first.pixelColor(int(s.x), int(s.y) + 4 < 150 ? int(s.y) + 4 : int(s.y) - 4);
            lit += centre.lightness() > beside.lightness() + 20;
        }
    }
    // At least one star must have passed the filter and stood out; otherwise the loop would have
    // proved nothing about the painting.
    EXPECT_GT(lit, 0);

    // A wider banner spreads the same stars.
    const auto wide = banner_stars(1000, 150);
    for (size_t i = 0; i < stars.size(); i++) {
        // Multiplying crosswise compares the relative positions without dividing: a star at 360 of
        // 720 belongs at 500 of 1000, and both sides give 360,000. Only x scales, as the height is
        // the same.
        EXPECT_DOUBLE_EQ(wide[i].x * 720, stars[i].x * 1000);
        EXPECT_EQ(wide[i].y, stars[i].y);
        EXPECT_EQ(wide[i].alpha, stars[i].alpha);
    }
}

TEST_F(LookTest, DiscPictureHasItsHole)
{
    const QPixmap disc = disc_picture();
    EXPECT_EQ(disc.size(), QSize(92, 92));
    // At ratio 2 the 92 pixels cover 46 logical units, while the positions below are in physical
    // pixels, with the centre at (46, 46).
    EXPECT_EQ(disc.devicePixelRatio(), 2.0);
    const QImage image = disc.toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(46, 46), night);                   // the centre hole
    EXPECT_EQ(image.pixelColor(46, 8).alpha(), 255);              // the disc
    // Both points lie 38 pixels from the centre, one above and one to the left, so a difference
    // comes from the angle and not the radius.
    EXPECT_NE(image.pixelColor(46, 8), image.pixelColor(8, 46));  // coloured around
}

}  // namespace
