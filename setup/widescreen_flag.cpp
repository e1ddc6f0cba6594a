#include "widescreen_flag.h"

#include <QFile>
#include <QStandardPaths>

namespace {

QString flag_dir()
{
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/tovask";
}

} // namespace

QString widescreen_flag_path()
{
  return flag_dir() + "/widescreen";
}

void write_widescreen_flag(const Options &options)
{
  make_dirs(flag_dir());
  QFile flag(widescreen_flag_path());
  if (flag.open(QIODevice::WriteOnly | QIODevice::Truncate))
    flag.write(options.widescreen ? "1\n" : "0\n");
}
