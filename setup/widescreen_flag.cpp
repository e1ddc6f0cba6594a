/*
 * Saves the widescreen choice as a one-character line, 1 or 0, in a file under the data folder;
 * the caller gets no result back.
 */
#include "widescreen_flag.h"

#include <QFile>

#include <cerrno>
#include <cstdio>

QString widescreen_flag_path()
{
    // Without this test an empty data folder would give "/tovask/widescreen", a path at the file
    // system's root.
    const QString data = data_home();
    return data.isEmpty() ? QString() : data + "/tovask/widescreen";
}

void write_widescreen_flag(const Options &options)
{
    const QString path = widescreen_flag_path();
    if (path.isEmpty()) {
        std::fprintf(stderr, "tovask-setup: no widescreen setting written: no usable data folder\n");
        return;
    }
    make_dirs(data_home() + "/tovask");
    QFile flag;
    if (open_regular_for_writing(flag, path)) flag.write(options.widescreen ? "1\n" : "0\n");
    else if (errno == EINVAL)
        std::fprintf(stderr, "tovask-setup: no widescreen setting written: %s is not a regular file\n",
                     QFile::encodeName(path).constData());
}
