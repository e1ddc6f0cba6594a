/*
 * Builds a desktop entry for the game and writes it to the applications folder under the user's
 * data folder. The program and working folder come from APPIMAGE when it is set, else from
 * app_dir. The text is built and checked before the disk is touched, so a rejected path leaves an
 * existing entry as it was. Failures end the work early and are not reported to the caller.
 */
#include "desktop_entry.h"

#include "installer.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace {

// A newline counts as a control character here; inside a value it would end the line and start a
// new key.
bool has_control(const QString &text)
{
    for (QChar c : text)
        if (c.category() == QChar::Other_Control) return true;
    return false;
}

// The string-value escape of a desktop entry: a backslash doubles.
QString escape_string(QString value)
{
    return value.replace('\\', QLatin1String("\\\\"));
}

// One argument of an Exec value: quoted, with `"`, '`', '$' and '\' escaped
// and '%' doubled, before the string-value escape.
QString quote_argument(const QString &arg)
{
    // The order matters: /a$b is first quoted as "/a\$b", then escape_string makes it "/a\\$b". A
    // backslash in the path thus ends up as four.
    QString quoted = "\"";
    for (QChar c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        else if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return escape_string(quoted);
}

QString applications_dir()
{
    const QString data = data_home();
    return data.isEmpty() ? QString() : data + "/applications";
}

}  // namespace

QString desktop_entry_path()
{
    const QString folder = applications_dir();
    return folder.isEmpty() ? QString() : folder + "/arvendeldecomp.desktop";
}

QString desktop_entry_text(const QString &program, const QString &folder)
{
    if (has_control(program) || has_control(folder)) return {};
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Arvendel: The Vorhune (PC Port)\n"
           "Comment=PC port of the PS2 game, from your own disc\n"
           "Exec=" +
           quote_argument(program) +
           "\n"
           "Path=" +
           escape_string(folder) +
           "\n"
           "Icon=applications-games\n"
           "Terminal=false\n"
           "Categories=Game;\n";
}

void write_shortcut()
{
    QString appimage;
    if (!decode_name(qgetenv("APPIMAGE"), appimage)) {
        std::fprintf(stderr, "tovask-setup: no desktop entry: APPIMAGE is not valid UTF-8\n");
        return;
    }
    // An AppImage's own files sit in a temporary mount, so the entry must start the image file
    // itself.
    const QString program = appimage.isEmpty() ? app_dir + "/tovask" : appimage;
    const QString folder = appimage.isEmpty() ? app_dir : QFileInfo(appimage).absolutePath();
    const QString text = desktop_entry_text(program, folder);
    if (text.isEmpty()) {
        std::fprintf(stderr,
                     "tovask-setup: no desktop entry: the program path or its folder holds a control character\n");
        return;
    }
    if (applications_dir().isEmpty()) {
        std::fprintf(stderr, "tovask-setup: no desktop entry: no usable data folder\n");
        return;
    }

    make_dirs(applications_dir());
    QFile entry;
    if (!open_regular_for_writing(entry, desktop_entry_path())) {
        // errno still has to be the one from the open, so no call may come between.
        if (errno == EINVAL)
            std::fprintf(stderr, "tovask-setup: no desktop entry: %s is not a regular file\n",
                         QFile::encodeName(desktop_entry_path()).constData());
        return;
    }
    entry.write(text.toUtf8());
    // The other permission bits stay as they are.
    struct stat st;
    // Needs the open handle, so it precedes close(). Mode 0644 becomes 0744.
    if (fstat(entry.handle(), &st) == 0 && fchmod(entry.handle(), (st.st_mode & 07777) | S_IXUSR) != 0)
        std::fprintf(stderr, "tovask-setup: the desktop entry could not be made executable\n");
    entry.close();
}
