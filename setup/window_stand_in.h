// Stand-in for the installer window and its look until they are built: a plain
// window, so that the start has something to show.
#pragma once

#include <QApplication>
#include <QWidget>

class Window : public QWidget {
public:
  Window();
  void select_image(const QString &path);
};

void apply_style(QApplication &app);
