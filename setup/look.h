// The installer's appearance: style, palette and style sheet, the painted
// banner and the drop zone's disc picture.
#pragma once

#include <QApplication>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <array>

// Before any widget exists.
void apply_style(QApplication &app);

// The style sheet as applied, with %CHECK% still in it.
QString style_sheet_text();

// Sets a dynamic property the style sheet matches on and re-applies the
// style so the rule takes effect at once.
void set_style_property(QWidget *widget, const char *name, const QVariant &value);

class Banner : public QWidget {
  public:
    using QWidget::QWidget;
    ~Banner() override = default;

  protected:
    void paintEvent(QPaintEvent *event) override;
};

// One star of the banner's field, in pixels.
struct BannerStar {
    double x, y, r;
    int alpha;
};
inline constexpr int banner_star_count = 90;
// The same stars at every call for a given size: they never move.
std::array<BannerStar, banner_star_count> banner_stars(int width, int height);

// 46 x 46 logical units at a device pixel ratio of 2.
QPixmap disc_picture();
