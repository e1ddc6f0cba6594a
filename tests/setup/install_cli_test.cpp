/*
 * Runs the setup program as a child process and compares its exit status, its output line by line
 * and the files it leaves. A test first lays out images and folders below the fixture's temporary
 * folder, then calls run(), which passes install_dir and font_url on through the environment as
 * they stand at that moment, so changes to them must come before the call. Status 0 is success, 1
 * wrong usage, 2 a refused image and 3 an installation that can't go on.
 */
#include "setup_fixture.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/stat.h>

#include "installer.h"

namespace {

struct Outcome {
    int status = -1;
    QStringList out;  // lines of standard output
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
    QString program() const
    {
        return qEnvironmentVariable("SETUP_PROGRAM");
    }
    QString game() const
    {
        return QFileInfo(program()).absolutePath() + "/tovask";
    }
    QString inst(const QString &name) const
    {
        return tmp("inst/" + name);
    }

    // `shell`, when given, runs under sh with the program in $PROGRAM and the
    // test's folder in $T, for names that are not valid UTF-8; `args` follow it.
    Outcome run(const QStringList &args, const QString &lang = "C.UTF-8", const QString &shell = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // LC_ALL, LC_MESSAGES and LANGUAGE outrank LANG and would decide the language in its
        // place.
        for (const char *v : {"LC_ALL", "LC_MESSAGES", "LANGUAGE", "APPIMAGE"}) env.remove(v);
        env.insert("LANG", lang);
        env.insert("TOVASK_INSTALL_DIR", install_dir);
        // Sends the desktop entry and the widescreen flag below the test's folder, not into the
        // home of whoever runs the tests.
        env.insert("XDG_DATA_HOME", tmp("data"));
        env.insert("HOME", tmp("home"));
        env.insert("TOVASK_FONT_URL", font_url);
        env.insert("PROGRAM", program());
        env.insert("T", dir.path());
        QProcess p;
        p.setProcessEnvironment(env);
        if (shell.isEmpty()) p.start(program(), args);
        else p.start("/bin/sh", QStringList({"-c", shell, "sh"}) + args);
        // In an event loop, so that servers of the test answer meanwhile.
        QEventLoop loop;
        QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
        // A program that can't be started never emits finished(); without this the loop would wait
        // out the full 120 s.
        QObject::connect(&p, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        // A start that has already failed sent its signal before the connections above were made,
        // so the loop must not be entered.
        if (p.state() != QProcess::NotRunning) loop.exec();
        EXPECT_EQ(p.state(), QProcess::NotRunning) << "still running after 120 s";
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
        Outcome r;
        // A crash gives -1, which no test expects, as exitCode() means something only after a
        // normal exit.
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        r.out = out.split('\n');
        // Output that ends with a line feed splits into its lines and one empty string, which is
        // taken off here. No output at all splits into just that empty string and leaves an empty
        // list.
        EXPECT_EQ(r.out.takeLast(), QString()) << "output ends with a line feed";
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    QString font_url = closed_font_address;
    // A font file that isn't empty counts as present, so a test can leave out --no-font without
    // running a server.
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
    // The statuses follow the order of the work: arguments, image, folder. In the third case
    // --no-font stands right after --install and is taken as the image's name, hence a file that
    // can't be opened. In the last one the image passes, so its line comes before the failure to
    // write.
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
    // The copy keeps the raw sectors of 2352 bytes; it is not turned into 2048-byte ones.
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
    EXPECT_TRUE(
        read_file(tmp("data/applications/arvendeldecomp.desktop")).contains("Exec=\"" + game().toUtf8() + "\"\n"));
}

TEST_F(CliTest, JapaneseImageHasNoVerdict)
{
    // The image is the word after --install; other options may stand on either side of the pair.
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
    // The division drops the fraction: an image of 20 MiB would give 40%, 80% and 100%. The last
    // figure uses the real size, because the third chunk need not be full.
    for (qint64 done : {8 * mib, 16 * mib, qint64(image.size())})
        progress << QString("copying the image: %1%").arg(done * 100 / image.size());
    // The added zeros change the whole image but not its executable, so the verdict is `differs`.
    EXPECT_EQ(r.out, QStringList({eu_ok}) + progress + QStringList({differs, "Ready: run " + game()}));
}

TEST_F(CliTest, NoNetworkStillInstalls)
{
    // The font address is a closed port here (run() sets it).
    const Outcome r = run({"--install", sample_disc(), "--no-shortcut"});
    EXPECT_EQ(r.status, 0);
    // Release, copy, verdict, font and end: a failed font adds its own line and leaves the status
    // at 0.
    ASSERT_EQ(r.out.size(), 5);
    // The font's failure, with the system's reason, is a line of its own, not the end.
    EXPECT_TRUE(r.out[3].startsWith("The font could not be downloaded (") && r.out[3].contains("Connection refused") &&
                r.out[3].endsWith("): the texts keep the disc's font."))
        << r.out[3].toStdString();
    EXPECT_EQ(r.out[4], "Ready: run " + game());
    EXPECT_EQ(read_file(inst("disc/game.iso")), read_file(sample_disc()));
    EXPECT_FALSE(QFile::exists(inst("fonts")));
}

TEST_F(CliTest, FlagAndEntryDoNotWaitForTheFont)
{
    // The font server looks for them when the download reaches it, then
    // drops the connection.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    bool reached = false, flag = false, entry = false;
    // Called while run() waits in its event loop. The connection arrives before any TLS handshake,
    // so a plain server without a certificate will do, although the address has to be an HTTPS one
    // to be accepted as a setting.
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        reached = true;
        flag = QFile::exists(tmp("data/tovask/widescreen"));
        entry = QFile::exists(tmp("data/applications/arvendeldecomp.desktop"));
        socket->abort();
    });
    font_url = QString("https://127.0.0.1:%1/MPLUSRounded1c-Bold.ttf").arg(server.serverPort());
    const Outcome r = run({"--install", sample_disc()});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.out.size(), 5);
    EXPECT_TRUE(r.out[3].startsWith("The font could not be downloaded (")) << r.out[3].toStdString();
    // Checked on its own: if the child never connected, the two values below would be false for a
    // different reason.
    EXPECT_TRUE(reached);
    EXPECT_TRUE(flag);
    EXPECT_TRUE(entry);
}

TEST_F(CliTest, FifosAtTheFlagAndTheEntryAreNotWaitedOn)
{
    const QString flag = tmp("data/tovask/widescreen"), entry = tmp("data/applications/arvendeldecomp.desktop");
    QDir().mkpath(tmp("data/tovask"));
    QDir().mkpath(tmp("data/applications"));
    // Opening a FIFO to write normally blocks until someone reads from it, and nobody does here,
    // so a plain open in the program would hang until run() gives up.
    for (const QString &fifo : {flag, entry}) ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const Outcome r = run({"--install", sample_disc(), "--no-font"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.last(), "Ready: run " + game());
    // Both problems are warnings on standard error, the flag's first; the status stays 0 and the
    // last line is still the ready one.
    EXPECT_EQ(r.err, "tovask-setup: no widescreen setting written: " + flag +
                         " is not a regular file\ntovask-setup: no desktop entry: " + entry +
                         " is not a regular file\n");
    for (const QString &fifo : {flag, entry}) {
        struct stat st;
        EXPECT_TRUE(stat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    }
}

TEST_F(CliTest, CutImagesOfBothReleasesAreRefused)
{
    for (const QString &from : {sample_disc(), test_image("japan.iso")}) {
        SCOPED_TRACE(from.toStdString());
        const QByteArray whole = read_file(from);
        // The start of the image is intact, so the full size can still be read from it and quoted
        // in the message.
        write_file(tmp("cut.iso"), whole.left(whole.size() / 2));
        const Outcome r = run({"--install", tmp("cut.iso")});
        EXPECT_EQ(r.status, 2);
        ASSERT_EQ(r.out.size(), 1);
        EXPECT_TRUE(r.out[0].startsWith(QString("This disc image is incomplete: it holds %1 of the %2 bytes")
                                            .arg(whole.size() / 2)
                                            .arg(whole.size())))
            << r.out[0].toStdString();
        EXPECT_TRUE(QDir(tmp("inst")).isEmpty());
    }
}

TEST_F(CliTest, LeftoverPartialFileOrFifoIsNoSource)
{
    QDir().mkpath(inst("disc"));
    const QByteArray image = read_file(sample_disc());
    write_file(inst("disc/game.iso"), image);
    // The partial file is a complete, valid image here, so its content can't be the reason to
    // refuse it.
    write_file(inst("disc/game.iso.part"), image);
    // The link leads to the same file, so comparing the path as typed would miss it.
    ASSERT_TRUE(QFile::link(inst("disc/game.iso.part"), tmp("link.iso")));
    for (const QString &from : {inst("disc/game.iso.part"), tmp("link.iso")}) {
        SCOPED_TRACE(from.toStdString());
        const Outcome r = run({"--install", from, "--no-font", "--no-shortcut"});
        // 3 and not 2: the image passes its check, as its line shows, but it is the very file the
        // copy is written to.
        EXPECT_EQ(r.status, 3);
        ASSERT_EQ(r.out.size(), 2);
        EXPECT_EQ(r.out[0], eu_ok);
        EXPECT_TRUE(r.out[1].startsWith("The image is " + inst("disc/game.iso.part") + ", the unfinished copy"));
        EXPECT_EQ(read_file(inst("disc/game.iso")), image);
        EXPECT_EQ(read_file(inst("disc/game.iso.part")), image);
    }

    // A FIFO is refused at once.
    const Outcome r = run({"--install", "pipe.iso", "--no-font"}, "C.UTF-8",
                          R"sh(cd "$T" && mkfifo pipe.iso && exec "$PROGRAM" "$@")sh");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, QStringList({"The file can't be opened."}));
}

// Names whose bytes are not UTF-8: the folder asked for is used or the run is
// refused, never another folder.
TEST_F(CliTest, NamesThatAreNotUtf8AreRefused)
{
    // What Qt puts in place of bytes it can't decode: in\376st turns into a name with this
    // character, which is a different folder.
    const QString not_utf8 = QString::fromUtf8("\uFFFD");
    const struct {
        const char *name;
        QString shell;
        QStringList args;
        int status;
        QString line;
        QString lossy;  // the folder Qt's text names in place of the real one
    } cases[] = {
        {"installation folder",
         R"sh(TOVASK_INSTALL_DIR="$(printf '%s/in\376st' "$T")" exec "$PROGRAM" "$@")sh",
         {"--install", sample_disc(), "--no-font"},
         3,
         "The name " + tmp("in" + not_utf8 + "st") + " is not valid UTF-8: the installer can't use it.",
         tmp("in" + not_utf8 + "st")},
        {"installer folder",
         R"sh(d="$(printf '%s/ap\377p' "$T")" && mkdir "$d" && cp "$PROGRAM" "$d/" && exec "$d/tovask-setup" "$@")sh",
         {"--install", sample_disc(), "--no-font"},
         3,
         "The name " + tmp("ap" + not_utf8 + "p") + " is not valid UTF-8: the installer can't use it.",
         {}},
        // The name Qt's text gives this image is a real image, but not the one named.
        {"image",
         R"sh(cp "$T/lossy.iso" "$T/$(printf 'x\377.iso')" && exec "$PROGRAM" --install "$T/$(printf 'x\377.iso')" "$@")sh",
         {"--no-font"},
         2,
         "The name " + tmp("x" + not_utf8 + ".iso") + " is not valid UTF-8: the installer can't use it.",
         {}},
    };
    // A decoy: opening the name as Qt's text has it would find a good image here, so a program
    // that confused the two would install it and end with 0.
    write_file(tmp("x" + not_utf8 + ".iso"), read_file(sample_disc()));
    write_file(tmp("lossy.iso"), read_file(sample_disc()));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run(c.args, "C.UTF-8", c.shell);
        EXPECT_EQ(r.status, c.status);
        // Just the refusal: no release line comes before it, so the names are judged before the
        // image is examined.
        EXPECT_EQ(r.out, QStringList({c.line}));
        EXPECT_TRUE(QDir(tmp("inst")).isEmpty());
        EXPECT_TRUE(QDir(tmp("data")).isEmpty());
        if (!c.lossy.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(c.lossy));
        }
    }

    // A name that is UTF-8 but not ASCII is no reason to refuse, whatever the locale.
    install_dir = inst("jogo ç");
    const Outcome r = run({"--install", sample_disc(), "--no-font", "--no-shortcut"}, "C");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(inst("jogo ç/disc/game.iso")), read_file(sample_disc()));
}

TEST_F(CliTest, PortugueseLocale)
{
    // With a font in place the run needs no server, and the font's ready line can be checked in
    // Portuguese.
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
    // The usage text has no translation, so the English constant is expected here too.
    EXPECT_EQ(run({"--install"}, "pt_BR.UTF-8").err, usage.arg(program()));
}

}  // namespace
