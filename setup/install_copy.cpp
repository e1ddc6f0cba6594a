#include "install_copy.h"

#include "release_digests.h"
#include "texts.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString cant_write(const QString &folder)
{
    return pick_text(texts::cant_write).arg(folder);
}

bool save_atomically(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

enum class Streamed { whole, failed, stopped };

// Reads the source to its end in chunks, hashing each and handing it to `sink`;
// failed when a read gives nothing or the sink refuses a chunk.
Streamed stream_image(QFile &source, qint64 total, QCryptographicHash &hash, const CopyProgress &progress,
                      const std::atomic<bool> *stop, const std::function<bool(const QByteArray &)> &sink)
{
    qint64 done = 0;
    while (!source.atEnd()) {
        if (stop && stop->load()) return Streamed::stopped;
        const QByteArray chunk = source.read(copy_chunk);
        if (chunk.isEmpty() || !sink(chunk)) return Streamed::failed;
        hash.addData(chunk);
        done += chunk.size();
        if (progress) progress(done, total);
    }
    return Streamed::whole;
}

QString stream_failure(Streamed result)
{
    return pick_text(result == Streamed::stopped ? texts::copy_stopped : texts::copy_failed);
}

// Whether the open `file` is the one at `path` itself (not following a link
// there): same device and inode.
bool is_file_at(const QFile &file, const QString &path)
{
    struct stat open_st, path_st;
    return fstat(file.handle(), &open_st) == 0 && lstat(QFile::encodeName(path).constData(), &path_st) == 0 &&
           open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

// Creates the partial file afresh: a stale one, or a link planted at its
// name, is removed first, and the new file is never reached through a link.
bool create_partial(QFile &partial, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::unlink(name.constData()) != 0 && errno != ENOENT) return false;
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (!partial.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

// Flushes the partial file to the disk and closes it; false on any error.
bool finish_partial(QFile &partial)
{
    if (!partial.flush() || ::fsync(partial.handle()) != 0) return false;
    partial.close();
    return partial.error() == QFileDevice::NoError;
}

}  // namespace

bool room_for_image(qint64 image_size, qint64 available)
{
    return image_size + (copy_headroom - 1) < available;
}

QString no_room_message(const QString &folder, qint64 image_size)
{
    // The room the copy really takes: the image and the headroom, the old
    // image not counted. Rounded up, so the figure never promises too little.
    const qint64 needed = image_size + copy_headroom;
    if (needed < 1000000000)
        return pick_text(texts::no_room_mb).arg(folder, QString::number((needed + 999999) / 1000000));
    const qint64 tenths = (needed + 99999999) / 100000000;
    return pick_text(texts::no_room).arg(folder, QString("%1.%2").arg(tenths / 10).arg(tenths % 10));
}

QString copy_image(const QString &source_path, const ImageCheck &check, QString &digest, const CopyProgress &progress,
                   const std::atomic<bool> *stop)
{
    const QString folder = disc_dir();
    make_dirs(folder);
    if (!save_atomically(folder + "/" + check.exe_name, check.exe)) return cant_write(install_dir + "/disc");

    const QString dest = folder + "/game.iso";
    const QString part_path = dest + ".part";
    QFile source;
    if (!open_regular_file(source, source_path)) return pick_text(texts::image_not_opened);
    // A leftover partial file (or a link to it) as the source would be emptied
    // by the copy meant to replace it.
    if (is_file_at(source, part_path)) return pick_text(texts::source_is_partial).arg(part_path);

    QCryptographicHash hash(QCryptographicHash::Sha1);
    const QString dest_canonical = QFileInfo(dest).canonicalFilePath();
    if (!dest_canonical.isEmpty() && dest_canonical == QFileInfo(source_path).canonicalFilePath()) {
        // The installed image itself: only its digest is wanted.
        const Streamed hashed =
            stream_image(source, check.image_size, hash, progress, stop, [](const QByteArray &) { return true; });
        if (hashed != Streamed::whole) return stream_failure(hashed);
        digest = QString::fromLatin1(hash.result().toHex());
        return {};
    }

    const QStorageInfo volume(install_dir + "/disc");
    if (volume.isValid() && volume.isReady() && volume.bytesAvailable() > 0 &&
        !room_for_image(check.image_size, volume.bytesAvailable()))
        return no_room_message(folder, check.image_size);

    QFile partial;
    if (!create_partial(partial, part_path)) return cant_write(install_dir + "/disc");
    Streamed copied = stream_image(source, check.image_size, hash, progress, stop,
                                   [&](const QByteArray &chunk) { return partial.write(chunk) == chunk.size(); });
    if (copied == Streamed::whole && !finish_partial(partial)) copied = Streamed::failed;
    if (copied != Streamed::whole) {
        partial.close();
        QFile::remove(part_path);
        return stream_failure(copied);
    }

    // rename() replaces game.iso in one step: the old image stays until then.
    if (std::rename(QFile::encodeName(part_path).constData(), QFile::encodeName(dest).constData()) != 0)
        return cant_write(folder);
    digest = QString::fromLatin1(hash.result().toHex());
    return {};
}

QString dump_verdict(const QString &digest, bool european)
{
    if (!european) return {};
    if (digest == QLatin1String(europe_disc_sha1)) return pick_text(texts::dump_matches);
    return pick_text(texts::dump_differs);
}

bool is_installed()
{
    const QString folder = disc_dir();
    if (!QFileInfo::exists(folder + "/game.iso")) return false;
    for (const Release &r : releases) {
        QFile exe(folder + "/" + r.boot_file);
        if (exe.open(QIODevice::ReadOnly) && sha1_hex(exe.readAll()) == QLatin1String(r.exe_sha1)) return true;
    }
    return false;
}
