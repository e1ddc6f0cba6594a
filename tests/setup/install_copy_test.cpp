/*
 * Runs the image copy against real files in temporary folders and checks the disc folder
 * afterwards, then tests the rules around it: free space, its message, the digest verdict and the
 * installed check. CopyTest checks the source image before each test, and its copy() hands
 * copy_image that check, a cleared digest and a progress recorder. An empty string back means
 * success; other text is the message for the user. The copy goes through game.iso.part, so the
 * tests look at that name as well as at game.iso.
 */
#include "setup_fixture.h"

#include "image_check.h"
#include "install_copy.h"
#include "installer.h"
#include "release_digests.h"
#include "texts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStorageInfo>

#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

QString en(TextPair t)
{
    return QString::fromUtf8(t.en);
}

class CopyTest : public SetupTest {
  protected:
    void SetUp() override
    {
        // The base class points install_dir into the temporary folder, so it has to run before
        // anything asks for disc_dir().
        SetupTest::SetUp();
        source = test_image("europe_2352_16.bin");
        check = check_image(source);
        // A fatal failure here makes gtest skip the test body, so no test starts with a check that
        // is not ok.
        ASSERT_TRUE(check.ok);
    }
    // Both records are cleared first, so a value left by an earlier call cannot satisfy the next
    // checks. The check passed on describes `source`, even when `from` is another path.
    QString copy(const QString &from)
    {
        progress.clear();
        digest.clear();
        return copy_image(from, check, digest, [this](qint64 done, qint64 total) {
            progress.push_back({done, total});
        });
    }
    QString disc(const char *name) const
    {
        return disc_dir() + "/" + name;
    }

    QString source;
    ImageCheck check;
    QString digest;
    std::vector<std::pair<qint64, qint64>> progress;
};

TEST_F(CopyTest, CopiesTheImageAndSavesTheExecutable)
{
    // write_file creates no folders, so the disc folder must exist before the older image goes in.
    QDir().mkpath(disc_dir());
    write_file(disc("game.iso"), "an older image");
    ASSERT_EQ(copy(source), QString());
    const QByteArray image = read_file(source);
    EXPECT_EQ(read_file(disc("game.iso")), image);
    EXPECT_EQ(read_file(disc("ZZEU_123.45")), read_file(europe_elf()));
    EXPECT_FALSE(QFile::exists(disc("game.iso.part")));
    EXPECT_EQ(digest, QCryptographicHash::hash(image, QCryptographicHash::Sha1).toHex());
    ASSERT_FALSE(progress.empty());
    // The last report has to reach the end: the bytes done equal the file's size and the total
    // equals the size from the check.
    EXPECT_EQ(progress.back(), std::make_pair(qint64(image.size()), check.image_size));
}

TEST_F(CopyTest, InstalledImageItselfIsOnlyHashed)
{
    // No folder is made beforehand, so this also shows that the copy creates the disc folder
    // itself.
    ASSERT_EQ(copy(source), QString());
    QFile::remove(disc("ZZEU_123.45"));
    // copy() clears `digest`, so the first value is kept for the comparison.
    const QString first_digest = digest;
    ASSERT_EQ(copy(disc("game.iso")), QString());
    EXPECT_EQ(digest, first_digest);
    EXPECT_EQ(read_file(disc("ZZEU_123.45")), read_file(europe_elf()));  // saved again
    EXPECT_FALSE(QFile::exists(disc("game.iso.part")));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().first, check.image_size);
}

TEST_F(CopyTest, FailuresKeepTheOldImage)
{
    QDir().mkpath(disc_dir());
    write_file(disc("game.iso"), "the old image");

    // The source went away after the check.
    EXPECT_EQ(copy(tmp("gone.iso")), en(texts::image_not_opened));

    // Not enough room: the old image still takes its space during the copy.
    ImageCheck huge = check;
    // The cast makes the product 64-bit, as 4.3e15 does not fit an int. With 67,108,864 bytes of
    // headroom this is 4300000.067 GB, which the message rounds up to 4300000.1.
    huge.image_size = qint64(4300000) * 1000000000;
    EXPECT_EQ(copy_image(source, huge, digest, {}),
              QString("Not enough free space in %1 (4300000.1 GB needed).").arg(disc_dir()));

    // The final rename cannot replace a folder: the partial file stays complete.
    QFile::remove(disc("game.iso"));
    // The nested folder keeps game.iso from being empty, so it could not be removed as an empty
    // folder either.
    QDir().mkpath(disc("game.iso") + "/inside");
    EXPECT_EQ(copy(source), QString("Can't write into %1.").arg(disc_dir()));
    EXPECT_EQ(read_file(disc("game.iso.part")), read_file(source));
    EXPECT_TRUE(QFileInfo(disc("game.iso")).isDir());
}

TEST_F(CopyTest, OldImageIsNotCountedAsFreeSpace)
{
    // A sparse old image far larger than the free space, and a new one that
    // would fit only if the old one were free already.
    const QStorageInfo volume(tmp("inst"));
    ASSERT_TRUE(volume.isValid() && volume.bytesAvailable() > 0);
    const qint64 tib = qint64(1) << 40;
    QDir().mkpath(disc_dir());
    QFile old(disc("game.iso"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Growing the file this way allocates no blocks where sparse files are supported, so the free
    // space stays about the same.
    ASSERT_TRUE(old.resize(tib));
    old.close();
    ImageCheck big = check;
    // This is 512 GiB more than is free. Counting the old image's 1 TiB as free would leave 512
    // GiB to spare and wrongly let the copy start.
    big.image_size = volume.bytesAvailable() + tib / 2;
    EXPECT_TRUE(copy_image(source, big, digest, {}).startsWith("Not enough free space in " + disc_dir() + " ("));
    EXPECT_EQ(QFileInfo(disc("game.iso")).size(), tib);
    EXPECT_FALSE(QFile::exists(disc("game.iso.part")));
}

TEST_F(CopyTest, FailedMoveKeepsTheOldImage)
{
    QDir().mkpath(disc_dir());
    write_file(disc("game.iso"), "the old image");
    // The partial file's name goes away once the last chunk is in, so the move fails.
    const QString message = copy_image(source, check, digest, [this](qint64 done, qint64 total) {
        // Removing the name leaves the open file writable, so the copy itself still succeeds and
        // only the rename finds nothing to move.
        if (done >= total) QFile::remove(disc("game.iso.part"));
    });
    EXPECT_EQ(message, QString("Can't write into %1.").arg(disc_dir()));
    EXPECT_EQ(read_file(disc("game.iso")), "the old image");
}

TEST_F(CopyTest, StoppedCopyKeepsTheOldImage)
{
    // Three chunks, so the stop lands between two.
    const QString big = tmp("big.iso");
    ASSERT_TRUE(QFile::copy(source, big));
    ASSERT_TRUE(QFile(big).resize(3 * copy_chunk));
    // The resized file has a new length, so it needs its own check; the one from SetUp carries the
    // wrong image_size.
    ImageCheck big_check = check_image(big);
    ASSERT_TRUE(big_check.ok);
    QDir().mkpath(disc_dir());
    write_file(disc("game.iso"), "the old image");

    std::atomic<bool> stop{false};
    int chunks = 0;
    // The stop is requested from inside the first progress report, so a count of 1 proves that no
    // further chunk was reported after it.
    const CopyProgress stop_after_one = [&](qint64, qint64) {
        chunks++;
        stop = true;
    };
    const QString stopped = en(texts::copy_stopped);
    EXPECT_EQ(copy_image(big, big_check, digest, stop_after_one, &stop), stopped);
    EXPECT_EQ(chunks, 1);
    EXPECT_EQ(read_file(disc("game.iso")), "the old image");
    EXPECT_FALSE(QFile::exists(disc("game.iso.part")));

    // The installed image itself, only hashed, stops the same way.
    stop = false;
    // A full copy puts the three-chunk image in place, so that hashing it below also has a
    // boundary to stop at. It fills `digest` too, hence the clearing before the stopped run.
    ASSERT_EQ(copy_image(big, big_check, digest, {}, &stop), QString());
    chunks = 0;
    digest.clear();
    EXPECT_EQ(copy_image(disc("game.iso"), big_check, digest, stop_after_one, &stop), stopped);
    EXPECT_EQ(chunks, 1);
    EXPECT_EQ(digest, QString());
    EXPECT_EQ(QFileInfo(disc("game.iso")).size(), 3 * copy_chunk);
}

// Lets files of this process grow to `bytes` at most while it lives.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // By default SIGXFSZ kills the process. Ignored, it lets a write beyond the limit fail
        // with an error that the copy can report, so this must come before the limit is lowered.
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_limit);
        rlimit limit = old_limit;
        // Only the soft limit changes: a process without privileges could not raise a lowered hard
        // limit again.
        limit.rlim_cur = bytes;
        // gtest's fatal assertions cannot be used in a constructor, so this is an EXPECT.
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit()
    {
        // The limit goes first, so the default signal action is not back while the low limit still
        // holds.
        setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);
    }

  private:
    rlimit old_limit{};
    void (*old_handler)(int);
};

TEST_F(CopyTest, WriteErrorsRemoveThePartialFileAndKeepTheOldImage)
{
    // The sample disc padded to one whole chunk and a small tail: the chunk
    // is written at once, the tail stays buffered until the flush.
    QByteArray padded = read_file(sample_disc());
    // The result is copy_chunk + 4096 bytes long, whatever the size of the sample, as long as that
    // is no larger.
    padded.append(QByteArray(copy_chunk - padded.size() + 4096, '\0'));
    write_file(tmp("padded.iso"), padded);
    const ImageCheck padded_check = check_image(tmp("padded.iso"));
    ASSERT_TRUE(padded_check.ok);
    // A limit the executable fits under but the image does not.
    const rlim_t short_limit = rlim_t(read_file(europe_elf()).size()) + 64 * 1024;
    ASSERT_LT(short_limit, rlim_t(read_file(source).size()));

    const struct {
        const char *name;
        QString image;
        ImageCheck check;
        rlim_t limit;
    } cases[] = {
        {"a write takes fewer bytes", source, check, short_limit},
        {"only the flush fails", tmp("padded.iso"), padded_check, rlim_t(copy_chunk)},
    };
    QDir().mkpath(disc_dir());
    write_file(disc("game.iso"), "the old image");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString message;
        {
            // The limit ends with this block, before the results are read and the next case
            // starts.
            FileSizeLimit limit(c.limit);
            message = copy_image(c.image, c.check, digest, {});
        }
        EXPECT_EQ(message, en(texts::copy_failed));
        EXPECT_EQ(read_file(disc("game.iso")), "the old image");
        EXPECT_FALSE(QFile::exists(disc("game.iso.part")));
    }
}

TEST_F(CopyTest, LeftoverPartialFileIsRefusedAsTheSource)
{
    QDir().mkpath(disc_dir());
    write_file(disc("game.iso"), "the old image");
    const QByteArray image = read_file(source);
    write_file(disc("game.iso.part"), image);
    // On Unix QFile::link makes a symbolic link, while ::link below adds a second name for the
    // same file. Resolving paths would reveal the first but not the second.
    ASSERT_TRUE(QFile::link(disc("game.iso.part"), tmp("link.iso")));
    ASSERT_EQ(
        ::link(QFile::encodeName(disc("game.iso.part")).constData(), QFile::encodeName(tmp("hard.iso")).constData()),
        0);
    for (const QString &from : {disc("game.iso.part"), tmp("link.iso"), tmp("hard.iso")}) {
        SCOPED_TRACE(from.toStdString());
        EXPECT_EQ(copy(from), QString("The image is %1, the unfinished copy of an earlier installation: choose the "
                                      "original image.")
                                  .arg(disc("game.iso.part")));
        EXPECT_EQ(read_file(disc("game.iso.part")), image);
        EXPECT_EQ(read_file(disc("game.iso")), "the old image");
    }
    // Any other source replaces the leftover.
    EXPECT_EQ(copy(source), QString());
    EXPECT_EQ(read_file(disc("game.iso")), image);
    EXPECT_FALSE(QFile::exists(disc("game.iso.part")));
}

TEST_F(CopyTest, LinkAtThePartialNameIsNotFollowed)
{
    QDir().mkpath(disc_dir());
    write_file(tmp("precious"), "someone else's file");
    // One target exists and one does not: writing through the link would overwrite the first or
    // create the second.
    const QString planted[] = {tmp("precious"), tmp("would-be-created")};
    for (const QString &target : planted) {
        SCOPED_TRACE(target.toStdString());
        // The previous round installed an image, which would otherwise satisfy the checks of this
        // one.
        QFile::remove(disc("game.iso"));
        ASSERT_TRUE(QFile::link(target, disc("game.iso.part")));
        EXPECT_EQ(copy(source), QString());
        EXPECT_FALSE(QFileInfo(disc("game.iso")).isSymLink());
        EXPECT_EQ(read_file(disc("game.iso")), read_file(source));
        // QFileInfo::exists follows links and is false for a dangling one, so the link itself is
        // asked for too.
        EXPECT_FALSE(QFileInfo::exists(disc("game.iso.part")) || QFileInfo(disc("game.iso.part")).isSymLink());
    }
    EXPECT_EQ(read_file(tmp("precious")), "someone else's file");
    EXPECT_FALSE(QFileInfo::exists(tmp("would-be-created")));
}

TEST_F(CopyTest, SourceThatIsNoRegularFileIsNotOpened)
{
    ASSERT_EQ(mkfifo(QFile::encodeName(tmp("pipe.iso")).constData(), 0600), 0);
    // Opening a FIFO for reading blocks until a writer appears, so the call runs beside a time
    // limit.
    EXPECT_EQ(beside_fifo(tmp("pipe.iso"), [this] { return copy(tmp("pipe.iso")); }), en(texts::image_not_opened));
    // A device opens without blocking but yields zeros without end, so a plain open would not be
    // refused.
    EXPECT_EQ(copy("/dev/zero"), en(texts::image_not_opened));
    EXPECT_FALSE(QFile::exists(disc("game.iso")));
}

TEST_F(CopyTest, DiscFolderNotWritable)
{
    // A regular file stands where the folder should be, so the disc folder cannot be made, not
    // even by root, whom permissions would not stop.
    install_dir = tmp("inst/file");
    write_file(install_dir, "not a folder");
    EXPECT_EQ(copy(source), QString("Can't write into %1/disc.").arg(install_dir));
    // This flag is global and outlives the test; the next fixture SetUp resets it.
    portuguese = true;
    EXPECT_EQ(copy(source), QString("Não foi possível gravar em %1/disc.").arg(install_dir));
}

// The limit is inclusive: 100 bytes need 67,108,964 available, and one byte fewer is refused. The
// last case has exactly the image's 4 GiB free and fails for lack of the headroom.
TEST(RoomForImage, NeedsTheImageAndSixtyFourMebibytesMore)
{
    const qint64 mib = 1024 * 1024;
    const struct {
        qint64 image, available;
        bool fits;
    } cases[] = {
        {100, 100 + 64 * mib, true},
        {100, 100 + 64 * mib - 1, false},
        {0, 64 * mib, true},
        {4 * 1024 * mib, 4 * 1024 * mib, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(room_for_image(c.image, c.available), c.fits) << c.image << " " << c.available;
}

// Units are decimal and change at 1,000,000,000 bytes, headroom included: 999,999,999 rounds up to
// 1000 MB, and one byte more reads 1.0 GB.
TEST(NoRoomMessage, NamesTheRoomTheCopyTakesRoundedUp)
{
    // There is no fixture here to reset the language, so the test sets it and puts it back at the
    // end.
    portuguese = false;
    const qint64 mib = 1024 * 1024;
    const struct {
        qint64 image;
        const char *needed;
    } cases[] = {
        {468992, "68 MB"},                 // a small image still needs the headroom
        {0, "68 MB"},                      // 67,108,864 bytes
        {1000000000 - 64 * mib - 1, "1000 MB"},
        {1000000000 - 64 * mib, "1.0 GB"},
        {qint64(4) * 1024 * mib, "4.4 GB"},  // 4.362 GB with the headroom
        {qint64(4300000) * 1000000000, "4300000.1 GB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(no_room_message("/d", c.image), QString("Not enough free space in /d (%1 needed).").arg(c.needed))
            << c.image;
    portuguese = true;
    EXPECT_EQ(no_room_message("/d", 0), QString("Não há espaço livre suficiente em /d (são precisos 68 MB)."));
    portuguese = false;
}

TEST(DumpVerdict, OnlyForTheEuropeanImage)
{
    portuguese = false;
    EXPECT_EQ(dump_verdict(europe_disc_sha1, true), en(texts::dump_matches));
    EXPECT_EQ(dump_verdict(QString(40, '0'), true), en(texts::dump_differs));
    // The comparison is case-sensitive, which suits toHex(), whose digits are lower case.
    EXPECT_EQ(dump_verdict(QString(europe_disc_sha1).toUpper(), true), en(texts::dump_differs));
    EXPECT_EQ(dump_verdict(europe_disc_sha1, false), QString());
    // Ties the constant to the sample disc, so the two cannot drift apart unnoticed.
    EXPECT_EQ(QString(europe_disc_sha1),
              QCryptographicHash::hash(read_file(sample_disc()), QCryptographicHash::Sha1).toHex());
}

TEST_F(CopyTest, InstalledWhenTheImageSitsBesideAKnownExecutable)
{
    EXPECT_FALSE(is_installed());
    QDir().mkpath(disc_dir());
    // An empty file is enough: the image only has to be there, while the executable's content
    // counts.
    write_file(disc("game.iso"), {});
    EXPECT_FALSE(is_installed());  // no executable
    write_file(disc("ZZEU_123.45"), read_file(europe_elf()) + "x");
    EXPECT_FALSE(is_installed());  // changed executable
    write_file(disc("ZZEU_123.45"), read_file(europe_elf()));
    EXPECT_TRUE(is_installed());
    // With the European executable gone, the answer rests on the Japanese one alone.
    QFile::remove(disc("ZZEU_123.45"));
    write_file(disc("ZZJP_678.90"), read_file(japan_elf()));
    EXPECT_TRUE(is_installed());
    QFile::remove(disc("game.iso"));
    EXPECT_FALSE(is_installed());
}

}  // namespace
