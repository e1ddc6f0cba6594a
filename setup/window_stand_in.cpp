/*
 * Sets up an empty window; image selection and styling do nothing.
 */
#include "window_stand_in.h"

#include "installer.h"

Window::Window()
{
  setObjectName(QStringLiteral("root"));
  setWindowTitle(QString::fromUtf8("Arvendel: The Vorhune — PC Port"));
  setWindowIcon(app_icon());
  // Fixes only the width; the height can still change.
  setFixedWidth(720);
}

void Window::select_image(const QString &) {}

void apply_style(QApplication &) {}
