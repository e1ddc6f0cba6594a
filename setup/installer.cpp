#include "installer.h"

#include "setup_settings.h"
#include "texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

bool portuguese = false;
QString app_dir;
QString install_dir;

void choose_language()
{
    portuguese = QLocale::system().language() == QLocale::Portuguese;
}

namespace {

// The folder of the running program as the system names it, in bytes.
QByteArray program_folder_bytes()
{
    char link[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", link, sizeof link);
    if (n <= 0 || n >= ssize_t(sizeof link)) return {};
    QByteArray path(link, int(n));
    path.truncate(path.lastIndexOf('/'));
    return path;
}

}  // namespace

QString set_folders()
{
    QString problem;
    app_dir = QCoreApplication::applicationDirPath();
    // Qt's text turns bytes that are not UTF-8 into U+FFFD, so the folder it
    // reports is then another one, or none at all.
    const QByteArray program_folder = program_folder_bytes();
    QString decoded;
    if ((!program_folder.isEmpty() && !decode_name(program_folder, decoded)) || app_dir.isEmpty())
        problem = bad_name_message(program_folder);

    if (setup_setting_set(SETUP_INSTALL_DIR)) {
        const QByteArray wanted = setup_setting_bytes(SETUP_INSTALL_DIR);
        if (!decode_name(wanted, install_dir) && problem.isEmpty()) problem = bad_name_message(wanted);
    } else {
        install_dir = app_dir;
    }
    return problem;
}

bool decode_name(const QByteArray &name, QString &out)
{
    out = QFile::decodeName(name);
    return QFile::encodeName(out) == name;
}

QString bad_name_message(const QByteArray &name)
{
    return pick_text(texts::bad_name).arg(QFile::decodeName(name));
}

QString data_home()
{
    QString folder;
    const QByteArray xdg = qgetenv("XDG_DATA_HOME");
    if (!xdg.isEmpty()) return decode_name(xdg, folder) ? folder : QString();
    QByteArray home = qgetenv("HOME");
    if (home.isEmpty()) {
        // Main thread only, like every caller.
        const passwd *pw = getpwuid(getuid());
        if (pw && pw->pw_dir) home = pw->pw_dir;
    }
    if (home.isEmpty() || !decode_name(home, folder)) return {};
    return folder + "/.local/share";
}

QString pick_text(const char *en, const char *pt)
{
    return QString::fromUtf8(portuguese ? pt : en);
}

QString pick_text(TextPair text)
{
    return pick_text(text.en, text.pt);
}

void print_line(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString disc_dir()
{
    return install_dir + "/disc";
}

void make_dirs(const QString &path)
{
    // A failure shows in the file operation that follows.
    QDir().mkpath(path);
}

QIcon app_icon()
{
    return QIcon(QStringLiteral(":/icon.png"));
}

bool open_regular_for_writing(QFile &file, const QString &path)
{
    // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting
    // for one; the type is then taken from the descriptor itself.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == ENXIO) errno = EINVAL;  // a FIFO that no one reads
        return false;
    }
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ftruncate(fd, 0) != 0 ||
        !file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}
