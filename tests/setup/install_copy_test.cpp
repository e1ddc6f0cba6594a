#include "setup_fixture.h"

#include "image_check.h"
#include "install_copy.h"
#include "installer.h"
#include "release_digests.h"
#include "texts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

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
    SetupTest::SetUp();
    source = test_image("europe_2352_16.bin");
    check = check_image(source);
    ASSERT_TRUE(check.ok);
  }
  QString copy(const QString &from)
  {
    progress.clear();
    digest.clear();
    return copy_image(from, check, digest, [this](qint64 done, qint64 total) {
      progress.push_back({done, total});
    });
  }
  QString disc(const char *name) const { return disc_dir() + "/" + name; }

  QString source;
  ImageCheck check;
  QString digest;
  std::vector<std::pair<qint64, qint64>> progress;
};

TEST_F(CopyTest, CopiesTheImageAndSavesTheExecutable)
{
  QDir().mkpath(disc_dir());
  write_file(disc("game.iso"), "an older image");
  ASSERT_EQ(copy(source), QString());
  const QByteArray image = read_file(source);
  EXPECT_EQ(read_file(disc("game.iso")), image);
  EXPECT_EQ(read_file(disc("ZZEU_123.45")), read_file(europe_elf()));
  EXPECT_FALSE(QFile::exists(disc("game.iso.part")));
  EXPECT_EQ(digest, QCryptographicHash::hash(image, QCryptographicHash::Sha1).toHex());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(qint64(image.size()), check.image_size));
}

TEST_F(CopyTest, InstalledImageItselfIsOnlyHashed)
{
  ASSERT_EQ(copy(source), QString());
  QFile::remove(disc("ZZEU_123.45"));
  const QString first_digest = digest;
  ASSERT_EQ(copy(disc("game.iso")), QString());
  EXPECT_EQ(digest, first_digest);
  EXPECT_EQ(read_file(disc("ZZEU_123.45")), read_file(europe_elf())); // saved again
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
  huge.image_size = qint64(4300000) * 1000000000;
  EXPECT_EQ(copy_image(source, huge, digest, {}),
            QString("Not enough free space in %1 (4300000.0 GB needed).").arg(disc_dir()));

  // A partial file that cannot take the data: the flush error is noticed.
  ASSERT_TRUE(QFile::link("/dev/full", disc("game.iso.part")));
  EXPECT_EQ(copy(source), en(texts::copy_failed));
  EXPECT_FALSE(QFileInfo(disc("game.iso.part")).isSymLink());
  EXPECT_EQ(read_file(disc("game.iso")), "the old image");

  // The final rename cannot replace a folder: the partial file stays complete.
  QFile::remove(disc("game.iso"));
  QDir().mkpath(disc("game.iso") + "/inside");
  EXPECT_EQ(copy(source), QString("Can't write into %1.").arg(disc_dir()));
  EXPECT_EQ(read_file(disc("game.iso.part")), read_file(source));
  EXPECT_TRUE(QFileInfo(disc("game.iso")).isDir());
}

TEST_F(CopyTest, DiscFolderNotWritable)
{
  install_dir = tmp("inst/file");
  write_file(install_dir, "not a folder");
  EXPECT_EQ(copy(source), QString("Can't write into %1/disc.").arg(install_dir));
  portuguese = true;
  EXPECT_EQ(copy(source), QString("Não foi possível gravar em %1/disc.").arg(install_dir));
}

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

TEST(DumpVerdict, OnlyForTheEuropeanImage)
{
  portuguese = false;
  EXPECT_EQ(dump_verdict(europe_disc_sha1, true), en(texts::dump_matches));
  EXPECT_EQ(dump_verdict(QString(40, '0'), true), en(texts::dump_differs));
  EXPECT_EQ(dump_verdict(QString(europe_disc_sha1).toUpper(), true), en(texts::dump_differs));
  EXPECT_EQ(dump_verdict(europe_disc_sha1, false), QString());
  EXPECT_EQ(QString(europe_disc_sha1), QCryptographicHash::hash(read_file(sample_disc()), QCryptographicHash::Sha1).toHex());
}

TEST_F(CopyTest, InstalledWhenTheImageSitsBesideAKnownExecutable)
{
  EXPECT_FALSE(is_installed());
  QDir().mkpath(disc_dir());
  write_file(disc("game.iso"), {});
  EXPECT_FALSE(is_installed()); // no executable
  write_file(disc("ZZEU_123.45"), read_file(europe_elf()) + "x");
  EXPECT_FALSE(is_installed()); // changed executable
  write_file(disc("ZZEU_123.45"), read_file(europe_elf()));
  EXPECT_TRUE(is_installed());
  QFile::remove(disc("ZZEU_123.45"));
  write_file(disc("ZZJP_678.90"), read_file(japan_elf()));
  EXPECT_TRUE(is_installed());
  QFile::remove(disc("game.iso"));
  EXPECT_FALSE(is_installed());
}

} // namespace
