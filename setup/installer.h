// Program-wide values and the small routines every part of the installer uses.
#pragma once

#include <QIcon>
#include <QString>

// Set once by main before any check, copy or window exists; read-only after.
extern bool portuguese;
extern QString app_dir;     // folder of the running installer, no trailing separator
extern QString install_dir; // TOVASK_INSTALL_DIR when set (even empty), else app_dir

struct Options {
  bool font = true;
  bool shortcut = true;
  bool widescreen = true;
};

// An English and a Portuguese literal, both UTF-8.
struct TextPair {
  const char *en;
  const char *pt;
};

void choose_language();  // portuguese from the system locale
void set_folders();      // app_dir and install_dir; needs the application object

QString pick_text(const char *en, const char *pt);
QString pick_text(TextPair text);
void print_line(const QString &text);
QString disc_dir();
void make_dirs(const QString &path);
QIcon app_icon();
