#include "image_check.h"

#include "release_digests.h"
#include "texts.h"

#include <QCryptographicHash>
#include <QFile>

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

const SectorLayout sector_layouts[4] = {
    {2048, 0},
    {2448, 0},
    {2352, 16},
    {2352, 24},
};

const Release releases[2] = {
    {europe_boot_file, europe_exe_sha1, "Arvendel: The Vorhune (Europe, ZZEU-12345)"},
    {japan_boot_file, japan_exe_sha1, "Arvendel: Kaldor Vorhune Sorvatti (Japan, ZZJP-67890)"},
};

qint64 sector_size = 2048;
qint64 sector_offset = 0;

namespace {

constexpr qint64 user_data = 2048;
constexpr int descriptor_sector = 16;

quint32 le32(const QByteArray &b, qint64 pos)
{
    const auto *p = reinterpret_cast<const uchar *>(b.constData() + pos);
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// Reads an extent whose bounds came from the image; empty when it is longer
// than `limit`. An image cut short gives what it still holds, as the disc
// reader would.
std::optional<QByteArray> read_extent(QFile &file, quint32 first, quint32 length, quint32 limit)
{
    if (length > limit) return std::nullopt;
    return read_sectors(file, first, length);
}

struct Extent {
    quint32 first;
    quint32 length;
};

enum class Walk { found, absent, malformed };

// Looks for `name` among the root directory's records. Every record must lie
// within one sector of the directory and hold its whole identifier; `cut` says
// the image ended inside the directory, whose last record may then be partial.
Walk find_in_directory(const QByteArray &dir, bool cut, const char *name, Extent &out)
{
    qint64 pos = 0;
    while (pos < dir.size()) {
        const int len = uchar(dir[pos]);
        if (len == 0) {
            pos = (pos / user_data + 1) * user_data;
            continue;
        }
        if (cut && pos + len > dir.size()) return Walk::absent;
        const qint64 sector_end = (pos / user_data + 1) * user_data;
        if (len < 34 || pos + len > dir.size() || pos + len > sector_end) return Walk::malformed;
        const int name_len = uchar(dir[pos + 32]);
        if (33 + name_len > len) return Walk::malformed;
        QString id = QString::fromLatin1(dir.constData() + pos + 33, name_len);
        const qsizetype semicolon = id.indexOf(';');
        if (semicolon >= 0) id.truncate(semicolon);
        if (id.toUpper() == QLatin1String(name)) {
            out = {le32(dir, pos + 2), le32(dir, pos + 10)};
            return Walk::found;
        }
        pos += len;
    }
    return Walk::absent;
}

quint32 be32(const QByteArray &b, qint64 pos)
{
    const auto *p = reinterpret_cast<const uchar *>(b.constData() + pos);
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// Bytes the image must hold for the last sector of the volume the primary
// descriptor gives, with the layout found; 0 when its size fields are not
// usable (the two byte orders disagree, or blocks are not 2048 bytes).
qint64 volume_bytes(const QByteArray &pvd)
{
    const quint32 blocks = le32(pvd, 80);
    const bool usable = blocks == be32(pvd, 84) && pvd.mid(128, 4) == QByteArray("\x00\x08\x08\x00", 4);
    if (!usable || blocks == 0) return 0;
    return qint64(blocks - 1) * sector_size + sector_offset + user_data;
}

ImageCheck fail(ImageCheck check, TextPair text)
{
    check.message = pick_text(text);
    return check;
}

}  // namespace

QByteArray read_sectors(QFile &file, quint32 first, quint32 count)
{
    QByteArray out;
    if (count == 0) return out;
    for (qint64 sector = first; out.size() < qint64(count); sector++) {
        if (!file.seek(sector * sector_size + sector_offset)) break;
        const QByteArray chunk = file.read(user_data);
        if (chunk.isEmpty()) break;
        out += chunk;
    }
    if (out.size() > qint64(count)) out.truncate(count);
    return out;
}

bool open_regular_file(QFile &file, const QString &path)
{
    // O_NONBLOCK keeps open from waiting for a FIFO's writer; the type is then
    // taken from the descriptor, so the file cannot change in between.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

QString sha1_hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

ImageCheck check_image(const QString &path)
{
    ImageCheck check;
    QFile file;
    if (!open_regular_file(file, path)) return fail(check, texts::file_not_opened);
    check.image_size = file.size();

    const SectorLayout *layout = nullptr;
    for (const SectorLayout &l : sector_layouts) {
        if (!file.seek(descriptor_sector * l.sector_size + l.sector_offset)) continue;
        if (file.read(6) == QByteArray("\x01"
                                       "CD001",
                                       6)) {
            layout = &l;
            break;
        }
    }
    if (!layout) return fail(check, texts::not_disc_image);
    sector_size = layout->sector_size;
    sector_offset = layout->sector_offset;

    const QByteArray pvd = read_sectors(file, descriptor_sector, user_data);
    // A descriptor cut short holds no boot file of either release.
    if (pvd.size() < user_data || pvd.mid(1, 5) != "CD001") return fail(check, texts::other_game);
    const qint64 needed = volume_bytes(pvd);
    if (check.image_size < needed) {
        check.message = pick_text(texts::image_incomplete).arg(check.image_size).arg(needed);
        return check;
    }
    const quint32 dir_length = le32(pvd, 166);
    const auto dir = read_extent(file, le32(pvd, 158), dir_length, max_root_directory);
    if (!dir) return fail(check, texts::not_disc_image);
    const bool dir_cut = dir->size() < qint64(dir_length);

    const Release *release = nullptr;
    Extent boot{};
    for (const Release &r : releases) {
        const Walk walk = find_in_directory(*dir, dir_cut, r.boot_file, boot);
        if (walk == Walk::malformed) return fail(check, texts::not_disc_image);
        if (walk == Walk::found) {
            release = &r;
            break;
        }
    }
    if (!release) return fail(check, texts::other_game);

    // A boot file too long to be an executable is another build, not the release's.
    if (boot.length > max_boot_file) return fail(check, texts::other_build);
    // A cut executable is read as far as it goes and fails its digest.
    check.exe = *read_extent(file, boot.first, boot.length, max_boot_file);
    if (sha1_hex(check.exe) != QLatin1String(release->exe_sha1)) return fail(check, texts::other_build);

    check.ok = true;
    check.exe_name = QString::fromLatin1(release->boot_file);
    check.european = check.exe_name == QLatin1String(europe_boot_file);
    check.message = QString::fromLatin1(release->label) + ": OK.";
    return check;
}
