#include "setup_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "installer.h"

namespace {

struct Outcome {
  int status = -1;
  QStringList out; // lines of standard output
  QString err;
};

const QString usage = "usage: %1 --install <image.iso> [--no-font] [--no-shortcut] [--4-3]\n";
const QString eu_ok = "Arvendel: The Vorhune (Europe, ZZEU-12345): OK.";
const QString jp_ok = "Arvendel: Kaldor Vorhune Sorvatti (Japan, ZZJP-67890): OK.";
const QString matches = "The whole image matches the known good dump (Redump).";
const QString differs = "The image differs from the known good dump (Redump), but its executable is the right "
                        "one: if something goes wrong, try a clean dump.";

class CliTest : public SetupTest {
protected:
  QString program() const { return qEnvironmentVariable("SETUP_PROGRAM"); }
  QString game() const { return QFileInfo(program()).absolutePath() + "/tovask"; }
  QString inst(const QString &name) const { return tmp("inst/" + name); }

  Outcome run(const QStringList &args, const QString &lang = "C.UTF-8")
  {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : {"LC_ALL", "LC_MESSAGES", "LANGUAGE", "APPIMAGE"})
      env.remove(v);
    env.insert("LANG", lang);
    env.insert("TOVASK_INSTALL_DIR", install_dir);
    env.insert("XDG_DATA_HOME", tmp("data"));
    env.insert("HOME", tmp("home"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program(), args);
    EXPECT_TRUE(p.waitForFinished(120000));
    Outcome r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    r.out = out.split('\n');
    EXPECT_EQ(r.out.takeLast(), QString()) << "output ends with a line feed";
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
  }
  void put_font()
  {
    QDir().mkpath(inst("fonts"));
    write_file(inst("fonts/MPLUSRounded1c-Bold.ttf"), "present");
  }
};

TEST_F(CliTest, FailuresEndWithTheirStatus)
{
  write_file(tmp("text.iso"), "no disc here");
  write_file(tmp("file"), "a file where the installation folder should be");
  const struct {
    QStringList args;
    QString install;
    int status;
    QStringList out;
  } cases[] = {
      {{"--install"}, install_dir, 1, {}},
      {{"--install", tmp("text.iso")}, install_dir, 2, {"This is not a disc image (ISO 9660)."}},
      {{"--install", "--no-font", sample_disc()}, install_dir, 2, {"The file can't be opened."}},
      {{"--install", sample_disc()}, tmp("file"), 3, {eu_ok, QString("Can't write into %1/disc.").arg(tmp("file"))}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    install_dir = c.install;
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.status == 1 ? usage.arg(program()) : QString());
    EXPECT_TRUE(QDir(tmp("inst")).isEmpty());
    EXPECT_TRUE(QDir(tmp("data")).isEmpty());
  }
}

TEST_F(CliTest, InstallsARawImageWithoutFontShortcutOrWidescreen)
{
  const QString image = test_image("europe_2352_24.bin");
  const Outcome r = run({"--install", image, "--no-font", "--no-shortcut", "--4-3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, QStringList({eu_ok, "copying the image: 100%", differs, "Ready: run " + game()}));
  EXPECT_EQ(read_file(inst("disc/game.iso")), read_file(image));
  EXPECT_EQ(read_file(inst("disc/ZZEU_123.45")), read_file(europe_elf()));
  EXPECT_EQ(read_file(tmp("data/tovask/widescreen")), "0\n");
  EXPECT_FALSE(QFile::exists(tmp("data/applications/arvendeldecomp.desktop")));
  EXPECT_FALSE(QFile::exists(inst("fonts")));
}

TEST_F(CliTest, InstallsTheKnownDumpWithShortcutAndFont)
{
  put_font();
  const Outcome r = run({"--install", sample_disc()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, QStringList({eu_ok, "copying the image: 100%", matches, "Font ready.", "Ready: run " + game()}));
  EXPECT_EQ(read_file(inst("disc/game.iso")), read_file(sample_disc()));
  EXPECT_EQ(read_file(tmp("data/tovask/widescreen")), "1\n");
  EXPECT_TRUE(read_file(tmp("data/applications/arvendeldecomp.desktop")).contains("Exec=\"" + game().toUtf8() + "\"\n"));
}

TEST_F(CliTest, JapaneseImageHasNoVerdict)
{
  const Outcome r = run({"--no-font", "--install", test_image("japan_2448_0.bin"), "--no-shortcut"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, QStringList({jp_ok, "copying the image: 100%", "Ready: run " + game()}));
  EXPECT_EQ(read_file(inst("disc/ZZJP_678.90")), read_file(japan_elf()));
}

TEST_F(CliTest, ProgressLinesEachTimeTheTensDigitChanges)
{
  // The sample disc with padding after its last sector: three 8 MiB chunks.
  const qint64 mib = 1024 * 1024;
  QByteArray image = read_file(sample_disc());
  image.append(QByteArray(19 * mib, '\0'));
  write_file(tmp("big.iso"), image);
  const Outcome r = run({"--install", tmp("big.iso"), "--no-font", "--no-shortcut"});
  EXPECT_EQ(r.status, 0);
  QStringList progress;
  for (qint64 done : {8 * mib, 16 * mib, qint64(image.size())})
    progress << QString("copying the image: %1%").arg(done * 100 / image.size());
  EXPECT_EQ(r.out, QStringList({eu_ok}) + progress + QStringList({differs, "Ready: run " + game()}));
}

TEST_F(CliTest, NoNetworkStillInstalls)
{
  const Outcome r = run({"--install", sample_disc(), "--no-shortcut"});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.out.size(), 5);
  // Without a network the font's failure is a line of its own, not the end.
  EXPECT_TRUE(r.out[3] == "Font ready." ||
              (r.out[3].startsWith("The font could not be downloaded (") &&
               r.out[3].endsWith("): the texts keep the disc's font.")))
      << r.out[3].toStdString();
  EXPECT_EQ(r.out[4], "Ready: run " + game());
}

TEST_F(CliTest, PortugueseLocale)
{
  put_font();
  for (const char *lang : {"pt_BR.UTF-8", "pt_PT.UTF-8"}) {
    SCOPED_TRACE(lang);
    const Outcome r = run({"--install", sample_disc(), "--no-shortcut"}, lang);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, QStringList({eu_ok, "copiando a imagem: 100%",
                                  "A imagem inteira confere com o dump de referência (Redump).", "Fonte pronta.",
                                  "Pronto: rode " + game()}));
  }
  write_file(tmp("text.iso"), "no disc here");
  EXPECT_EQ(run({"--install", tmp("text.iso")}, "pt_BR.UTF-8").out,
            QStringList({"Isto não é uma imagem de disco (ISO 9660)."}));
  EXPECT_EQ(run({"--install"}, "pt_BR.UTF-8").err, usage.arg(program()));
}

} // namespace

namespace {

TEST_F(CliTest, ScreenshotOfTheWindow)
{
  const Outcome r = run({"--screenshot", tmp("window.png")});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(read_file(tmp("window.png")).startsWith("\x89PNG"));
  EXPECT_TRUE(QDir(tmp("inst")).isEmpty());
}

} // namespace
