// Checks that a file is a disc image of a supported release and extracts its
// boot executable.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QFile;

struct ImageCheck {
    bool ok = false;
    QString message;
    QByteArray exe;
    QString exe_name;
    bool european = false;
    qint64 image_size = 0;
};

struct SectorLayout {
    qint64 sector_size;
    qint64 sector_offset;
};

struct Release {
    const char *boot_file;
    const char *exe_sha1;
    const char *label;
};

inline constexpr char europe_boot_file[] = "ZZEU_123.45";
inline constexpr char japan_boot_file[] = "ZZJP_678.90";

// Layouts in probe order, and the supported releases in search order.
extern const SectorLayout sector_layouts[4];
extern const Release releases[2];

// The layout found by the last check that reached the probe.
extern qint64 sector_size;
extern qint64 sector_offset;

// The longest root directory and boot file the check reads: no release has
// more, and the game program loads no executable over 32 MiB.
inline constexpr quint32 max_root_directory = 32 * 1024 * 1024;
inline constexpr quint32 max_boot_file = 32 * 1024 * 1024;

QByteArray read_sectors(QFile &file, quint32 first, quint32 count);
ImageCheck check_image(const QString &path);

// Opens a regular file for reading; false for anything else. A FIFO or a
// device is refused without blocking in open.
bool open_regular_file(QFile &file, const QString &path);

// SHA-1 as 40 lower-case hexadecimal characters.
QString sha1_hex(const QByteArray &data);
