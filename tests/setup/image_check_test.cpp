#include "setup_fixture.h"

#include "image_check.h"
#include "installer.h"
#include "texts.h"

#include <QFile>
#include <QtEndian>

#include <functional>
#include <sys/stat.h>

namespace {

const QString europe_label = "Arvendel: The Vorhune (Europe, ZZEU-12345): OK.";
const QString japan_label = "Arvendel: Kaldor Vorhune Sorvatti (Japan, ZZJP-67890): OK.";

QString en(TextPair t)
{
    return QString::fromUtf8(t.en);
}

struct LayoutCase {
    const char *image;
    qint64 size;
    qint64 offset;
    bool european;
};

class ImageCheckTest : public SetupTest {};

TEST_F(ImageCheckTest, PassesBothReleasesInEveryLayout)
{
    const QString eu = sample_disc();
    const LayoutCase cases[] = {
        {nullptr, 2048, 0, true},
        {"europe_2448_0.bin", 2448, 0, true},
        {"europe_2352_16.bin", 2352, 16, true},
        {"europe_2352_24.bin", 2352, 24, true},
        {"japan.iso", 2048, 0, false},
        {"japan_2448_0.bin", 2448, 0, false},
        {"japan_2352_16.bin", 2352, 16, false},
        {"japan_2352_24.bin", 2352, 24, false},
    };
    for (const LayoutCase &c : cases) {
        const QString path = c.image ? test_image(c.image) : eu;
        SCOPED_TRACE(path.toStdString());
        const ImageCheck check = check_image(path);
        EXPECT_TRUE(check.ok);
        EXPECT_EQ(check.message, c.european ? europe_label : japan_label);
        EXPECT_EQ(check.european, c.european);
        EXPECT_EQ(check.exe_name, c.european ? "ZZEU_123.45" : "ZZJP_678.90");
        EXPECT_EQ(check.exe, read_file(c.european ? europe_elf() : japan_elf()));
        EXPECT_EQ(check.image_size, read_file(path).size());
        EXPECT_EQ(sector_size, c.size);
        EXPECT_EQ(sector_offset, c.offset);
    }
}

TEST_F(ImageCheckTest, RejectionsGiveTheirMessages)
{
    write_file(tmp("empty.iso"), {});
    write_file(tmp("text.iso"), QByteArray(40000, 'x'));
    const struct {
        QString path;
        TextPair message;
    } cases[] = {
        {tmp("missing.iso"), texts::file_not_opened},      {tmp("inst"), texts::file_not_opened},
        {tmp("empty.iso"), texts::not_disc_image},         {tmp("text.iso"), texts::not_disc_image},
        {test_image("other_game.iso"), texts::other_game}, {test_image("other_build.iso"), texts::other_build},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const ImageCheck check = check_image(c.path);
        EXPECT_FALSE(check.ok);
        EXPECT_EQ(check.message, en(c.message));
        EXPECT_TRUE(check.exe_name.isEmpty());
    }
    // The boot file was found, so its bytes are kept even though they do not pass.
    EXPECT_EQ(check_image(test_image("other_build.iso")).exe, read_file(japan_elf()));
}

ImageCheck check_fifo(const QString &path)
{
    return beside_fifo(path, [path] { return check_image(path); });
}

TEST_F(ImageCheckTest, OnlyRegularFilesAreExamined)
{
    ASSERT_EQ(mkfifo(QFile::encodeName(tmp("pipe.iso")).constData(), 0600), 0);
    EXPECT_EQ(check_fifo(tmp("pipe.iso")).message, en(texts::file_not_opened));
    ASSERT_TRUE(QFile::link(tmp("pipe.iso"), tmp("link.iso")));
    EXPECT_EQ(check_fifo(tmp("link.iso")).message, en(texts::file_not_opened));
    // A device reads as an empty file; it is not examined either.
    EXPECT_EQ(check_image("/dev/null").message, en(texts::file_not_opened));
    // A link to a regular image is followed.
    ASSERT_TRUE(QFile::link(sample_disc(), tmp("disc.iso")));
    EXPECT_TRUE(check_image(tmp("disc.iso")).ok);
}

TEST_F(ImageCheckTest, WalksARootDirectoryOfSeveralSectors)
{
    const ImageCheck check = check_image(test_image("europe_wide.iso"));
    EXPECT_TRUE(check.ok) << check.message.toStdString();
    EXPECT_EQ(check.exe, read_file(europe_elf()));
}

TEST_F(ImageCheckTest, MessagesInPortuguese)
{
    portuguese = true;
    EXPECT_EQ(check_image(tmp("missing.iso")).message, "O arquivo não pode ser aberto.");
    EXPECT_EQ(check_image(test_image("other_game.iso")).message, QString::fromUtf8(texts::other_game.pt));
    // The release label stays English.
    EXPECT_EQ(check_image(sample_disc()).message, europe_label);
}

// The sample disc with one change, written beside the test.
class PatchedImage : public SetupTest {
  protected:
    void SetUp() override
    {
        SetupTest::SetUp();
        image = read_file(sample_disc());
        root = qint64(u32(pvd + 158)) * 2048;
        const qint64 name = image.indexOf("ZZEU_123.45;1", root);
        ASSERT_GT(name, root);
        boot = name - 33;
    }

  public:
    quint32 u32(qint64 pos) const
    {
        return qFromLittleEndian<quint32>(image.constData() + pos);
    }
    void set_u32(qint64 pos, quint32 v)
    {
        qToLittleEndian(v, image.data() + pos);
    }
    ImageCheck check()
    {
        write_file(tmp("patched.iso"), image);
        if (pad_to > image.size()) {
            QFile file(tmp("patched.iso"));
            EXPECT_TRUE(file.resize(pad_to));
        }
        return check_image(tmp("patched.iso"));
    }

    static constexpr qint64 pvd = 16 * 2048;
    QByteArray image;
    qint64 pad_to = 0;  // the file is made this long, with zeros
    qint64 root = 0;    // the root directory
    qint64 boot = 0;    // the boot file's directory record
};

TEST_F(PatchedImage, BootFileNameInLowerCaseOrWithoutVersion)
{
    image.replace(boot + 33, 11, "zzeu_123.45");
    EXPECT_TRUE(check().ok);
    image[boot + 32] = 11;  // "ZZEU_123.45" without ";1"
    EXPECT_TRUE(check().ok);
}

TEST_F(PatchedImage, MalformedFieldsAreNotADiscImage)
{
    const std::function<void(PatchedImage &)> patches[] = {
        [](PatchedImage &p) { p.set_u32(pvd + 166, 0xffffffff); },                     // root longer than the image
        [](PatchedImage &p) { p.image[p.boot + 32] = char(200); },                     // name longer than its record
        [](PatchedImage &p) { p.image[p.boot] = char(20); },                           // record shorter than its fields
        [](PatchedImage &p) { p.set_u32(pvd + 166, quint32(p.boot - p.root + 20)); },  // record past the directory
    };
    for (size_t i = 0; i < std::size(patches); i++) {
        SCOPED_TRACE(i);
        SetUp();
        patches[i](*this);
        const ImageCheck result = check();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, en(texts::not_disc_image));
    }
}

TEST_F(PatchedImage, CutImagesAreIncomplete)
{
    // Both releases, every layout: shorter than the volume its descriptor
    // gives, by half or by one byte, is refused; padding past it is not.
    // How far before the end of the file the last sector's data ends.
    const struct {
        const char *name;
        qint64 tail;
    } images[] = {{nullptr, 0}, {"europe_2352_24.bin", 280}, {"japan.iso", 0}, {"japan_2448_0.bin", 400},
                  {"japan_2352_16.bin", 288}};
    for (const auto &i : images) {
        const QByteArray whole = read_file(i.name ? test_image(i.name) : sample_disc());
        for (qint64 keep : {whole.size() / 2, whole.size() - i.tail - 1, whole.size() - i.tail, whole.size() + 4096}) {
            SCOPED_TRACE(std::string(i.name ? i.name : "sample disc") + " cut to " + std::to_string(keep));
            image = whole.left(keep);
            pad_to = keep;
            const ImageCheck result = check();
            if (keep >= whole.size() - i.tail) {
                EXPECT_TRUE(result.ok) << result.message.toStdString();
                continue;
            }
            EXPECT_FALSE(result.ok);
            EXPECT_TRUE(result.message.startsWith("This disc image is incomplete: it holds " + QString::number(keep) +
                                                  " of the "))
                << result.message.toStdString();
        }
    }
    portuguese = true;
    image = read_file(sample_disc());
    image.truncate(image.size() / 2);
    pad_to = 0;
    EXPECT_TRUE(check().message.startsWith("Esta imagem de disco está incompleta"));
}

TEST_F(PatchedImage, CutImagesAreToldByWhatTheyLack)
{
    // Without a usable volume size in the descriptor (its two byte orders
    // disagree), a short read shows up as what it cuts off: the descriptor or
    // the directory (no boot file found), or the executable (its digest fails).
    const qint64 exe_at = qint64(u32(boot + 2)) * 2048;
    const struct {
        const char *name;
        std::function<void(PatchedImage &)> patch;
        TextPair message;
        bool exe_is_a_start = true;  // what was read of the executable is its beginning
    } cases[] = {
        {"cut in the descriptor", [](PatchedImage &p) { p.image.truncate(pvd + 100); }, texts::other_game},
        {"cut in the directory", [](PatchedImage &p) { p.image.truncate(p.boot + 20); }, texts::other_game},
        {"root beyond the image", [](PatchedImage &p) { p.set_u32(pvd + 158, 0x7fffffff); }, texts::other_game},
        {"cut at the executable", [=](PatchedImage &p) { p.image.truncate(exe_at); }, texts::other_build},
        {"cut in the executable", [=](PatchedImage &p) { p.image.truncate(exe_at + 100); }, texts::other_build},
        {"40 KB left", [](PatchedImage &p) { p.image.truncate(40000); }, texts::other_build},
        {"boot file beyond the image", [](PatchedImage &p) { p.set_u32(p.boot + 2, 0xfffffff0); }, texts::other_build},
        {"boot file past the image end", [](PatchedImage &p) { p.set_u32(p.boot + 10, quint32(p.image.size())); },
         texts::other_build, false},
    };
    const QByteArray elf = read_file(europe_elf());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        image[pvd + 84] = char(image[pvd + 84] ^ 1);
        c.patch(*this);
        const ImageCheck result = check();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, en(c.message));
        if (c.exe_is_a_start) {
            EXPECT_TRUE(elf.startsWith(result.exe));
        }
    }
}

TEST_F(PatchedImage, OverlongExtentsAreNotRead)
{
    // The image is long enough for every extent below, so only the caps stop them.
    const qint64 mib = 1024 * 1024;
    pad_to = 40 * mib;
    set_u32(pvd + 166, max_root_directory + 2048);
    ImageCheck result = check();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, en(texts::not_disc_image));

    SetUp();
    pad_to = 40 * mib;
    set_u32(boot + 10, max_boot_file + 1);
    result = check();
    EXPECT_EQ(result.message, en(texts::other_build));
    EXPECT_TRUE(result.exe.isEmpty());  // not read at all

    // The longest boot file allowed is read.
    SetUp();
    pad_to = 40 * mib;
    set_u32(boot + 10, max_boot_file);
    result = check();
    EXPECT_EQ(result.message, en(texts::other_build));
    EXPECT_EQ(result.exe.size(), max_boot_file);
}

TEST_F(PatchedImage, ZeroRecordLengthsMoveToTheNextSector)
{
    // A new root directory of two sectors at the end of the image: the first
    // record, a zero length byte, then bytes that are no record; the boot
    // file's record starts the second sector. Only a jump to the next sector
    // finds it.
    const qint64 first_len = uchar(image[root]);
    QByteArray dir = image.mid(root, first_len);
    dir += '\0';
    dir += QByteArray(2048 - dir.size(), char(5));
    dir += image.mid(boot, uchar(image[boot]));
    dir += QByteArray(4096 - dir.size(), '\0');
    ASSERT_EQ(image.size() % 2048, 0);
    set_u32(pvd + 158, quint32(image.size() / 2048));
    set_u32(pvd + 166, 4096);
    image += dir;
    const ImageCheck result = check();
    EXPECT_TRUE(result.ok) << result.message.toStdString();

    // A directory of zeros, two sectors long: the walk ends, finding nothing.
    image.replace(image.size() - 4096, 4096, QByteArray(4096, 0));
    EXPECT_EQ(check().message, en(texts::other_game));
}

}  // namespace
