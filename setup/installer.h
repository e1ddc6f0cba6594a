// Program-wide values and the small routines every part of the installer uses.
#pragma once

#include <QFile>
#include <QIcon>
#include <QString>

// Set once by main before any check, copy or window exists; read-only after.
extern bool portuguese;
extern QString app_dir;      // folder of the running installer, no trailing separator
extern QString install_dir;  // TOVASK_INSTALL_DIR when set (even empty), else app_dir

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
// app_dir and install_dir; needs the application object. Returns a message
// when a folder's name is not valid UTF-8: Qt's text would name another
// folder (or none), so the installer must not go on with it.
QString set_folders();

QString pick_text(const char *en, const char *pt);
QString pick_text(TextPair text);
void print_line(const QString &text);
QString disc_dir();
void make_dirs(const QString &path);
QIcon app_icon();

// A file name's bytes as text; false when they are not valid UTF-8, as the
// text would then name another file.
bool decode_name(const QByteArray &name, QString &out);
// The message refusing a name that decode_name could not carry.
QString bad_name_message(const QByteArray &name);

// The general data folder, found the way the game program finds it:
// XDG_DATA_HOME, else ".local/share" in the home folder (HOME, else the
// password database's). Empty when there is none or its name is unusable.
QString data_home();

// Opens `path` for writing, emptied, only when it is a regular file or does
// not exist yet (then it is made): a FIFO or a device there is never written
// to, and never waited on. False, with errno set, otherwise.
bool open_regular_for_writing(QFile &file, const QString &path);
