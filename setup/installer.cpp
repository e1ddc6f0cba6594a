#include "installer.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>

#include <cstdio>

bool portuguese = false;
QString app_dir;
QString install_dir;

void choose_language()
{
  portuguese = QLocale::system().language() == QLocale::Portuguese;
}

void set_folders()
{
  app_dir = QCoreApplication::applicationDirPath();
  install_dir = qEnvironmentVariableIsSet("TOVASK_INSTALL_DIR")
                    ? qEnvironmentVariable("TOVASK_INSTALL_DIR")
                    : app_dir;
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
