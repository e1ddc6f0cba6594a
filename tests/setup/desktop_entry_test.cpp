/*
 * Checks the two files the installer leaves for the desktop and the game, the desktop entry and
 * the widescreen flag: their text, their location, and the cases where nothing may be written.
 * Some tests take the entry as text from desktop_entry_text, others have write_shortcut put it on
 * disk and read it back. Single keys are picked out with line, and whole files go to the external
 * validator through validate. The writers take their input from app_dir and the environment
 * (XDG_DATA_HOME, HOME, APPIMAGE), so a test changes those before it calls them.
 */
#include "setup_fixture.h"

#include "desktop_entry.h"
#include "installer.h"
#include "widescreen_flag.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

namespace {

// Gives the text after "key=" on the first line that starts so; the "=" keeps a longer key with
// the same beginning from matching. A missing key gives "(none)", which tells it apart from a key
// with an empty value.
QString line(const QString &entry, const char *key)
{
    for (const QString &l : entry.split('\n'))
        if (l.startsWith(QLatin1String(key) + "=")) return l.mid(int(qstrlen(key)) + 1);
    return "(none)";
}

// desktop-file-validate's verdict on the file, empty when it passes. The tool
// is one of the dependencies (scripts/install-deps): without it nothing passes.
QString validate(const QString &path)
{
    const QString tool = QStandardPaths::findExecutable("desktop-file-validate");
    if (tool.isEmpty()) return "desktop-file-validate is not installed";
    QProcess p;
    p.start(tool, {path});
    // waitForFinished is also false when the tool could not start or ran past Qt's default of 30
    // seconds.
    if (!p.waitForFinished() || p.exitStatus() != QProcess::NormalExit) return "desktop-file-validate did not finish";
    // Only the exit code decides, so remarks printed with code 0 still pass. Otherwise both output
    // streams are returned and appear in the failed check.
    return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

class DesktopEntryTest : public SetupTest {};

TEST_F(DesktopEntryTest, EscapesTheProgramAndFolder)
{
    // Written as the file holds them: quoting, then the string escape of '\'.
    const struct {
        // Exec goes through both steps: a quote in the path becomes \" and then \\", and one
        // backslash becomes two and then four. A percent sign is doubled, since it starts a field
        // code in Exec. Path gets the string escape alone, so its backslash is only doubled and
        // its quote, $ and % stay.
        QString path, exec, folder;
    } cases[] = {
        {"/opt/my games", R"("/opt/my games/tovask")", "/opt/my games"},
        {R"(/opt/a"b)", R"("/opt/a\\"b/tovask")", R"(/opt/a"b)"},
        {"/opt/$HOME", R"("/opt/\\$HOME/tovask")", "/opt/$HOME"},
        {"/opt/100%", R"("/opt/100%%/tovask")", "/opt/100%"},
        {"/opt/`x`", R"("/opt/\\`x\\`/tovask")", "/opt/`x`"},
        {R"(/opt/back\slash)", R"("/opt/back\\\\slash/tovask")", R"(/opt/back\\slash)"},
        {"/opt/jogo ç", R"("/opt/jogo ç/tovask")", "/opt/jogo ç"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QString entry = desktop_entry_text(c.path + "/tovask", c.path);
        EXPECT_EQ(line(entry, "Exec"), c.exec);
        EXPECT_EQ(line(entry, "Path"), c.folder);
        // The validator looks at the file name as well, which has to end in .desktop.
        const QString file = tmp(QString("entry%1.desktop").arg(n++));
        write_file(file, entry.toUtf8());
        EXPECT_EQ(validate(file), QString());
    }
}

TEST_F(DesktopEntryTest, ControlCharactersWriteNoEntry)
{
    // A line break would end the value and let the rest of the path be read as a key of its own.
    // Each text is tried as the program and as the folder, because either one alone must be enough
    // to refuse the entry.
    for (const char *bad : {"/opt/a\nExec=evil", "/opt/a\rb", "/opt/a\tb", "/opt/a\x01", "/opt/a\x7f"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(desktop_entry_text(QString(bad) + "/tovask", "/opt"), QString());
        EXPECT_EQ(desktop_entry_text("/opt/tovask", bad), QString());
    }
    // An entry already there stays as it was.
    app_dir = "/opt/a\nb";
    QDir().mkpath(QFileInfo(desktop_entry_path()).path());
    // Known contents show that write_shortcut neither empties nor removes the file when it has no
    // entry to write.
    write_file(desktop_entry_path(), "earlier entry");
    write_shortcut();
    EXPECT_EQ(read_file(desktop_entry_path()), "earlier entry");
}

TEST_F(DesktopEntryTest, WritesTheEntryForTheGameOrTheAppImage)
{
    write_shortcut();
    const QString path = tmp("data/applications/arvendeldecomp.desktop");
    ASSERT_EQ(desktop_entry_path(), path);
    // Compares every byte, so the order of the keys and the final newline count too. app_dir is
    // inserted unescaped, which relies on the test folder's path having no characters that need
    // escaping.
    EXPECT_EQ(read_file(path), "[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=Arvendel: The Vorhune (PC Port)\n"
                               "Comment=PC port of the PS2 game, from your own disc\n"
                               "Exec=\"" +
                                   app_dir.toUtf8() +
                                   "/tovask\"\n"
                                   "Path=" +
                                   app_dir.toUtf8() +
                                   "\n"
                                   "Icon=applications-games\n"
                                   "Terminal=false\n"
                                   "Categories=Game;\n");
    EXPECT_TRUE(QFile::permissions(path) & QFileDevice::ExeOwner);
    EXPECT_TRUE(QFile::permissions(path) & QFileDevice::ReadOwner);
    EXPECT_EQ(validate(path), QString());

    QDir().mkpath(tmp("My Apps"));
    // With APPIMAGE set, Exec names the image itself and Path the folder holding it, in place of
    // app_dir. The space in the folder name falls inside the quotes of Exec and stays bare in
    // Path. This second call also replaces the entry written above.
    qputenv("APPIMAGE", tmp("My Apps/Arvendel.AppImage").toUtf8());
    write_shortcut();
    const QString entry = QString::fromUtf8(read_file(path));
    EXPECT_EQ(line(entry, "Exec"), "\"" + tmp("My Apps/Arvendel.AppImage") + "\"");
    EXPECT_EQ(line(entry, "Path"), tmp("My Apps"));
    EXPECT_EQ(validate(path), QString());
}

TEST_F(DesktopEntryTest, ValidatorRejectsABrokenEntry)
{
    // Shows that validate does report a bad file, so its empty answers in the other tests carry
    // weight.
    write_file(tmp("broken.desktop"), "[Desktop Entry]\nExec=\"unclosed\n");
    EXPECT_NE(validate(tmp("broken.desktop")), QString());
}

// The game program's data folder: XDG_DATA_HOME when set and not empty, else
// ".local/share" in HOME, else in the password database's home.
TEST_F(DesktopEntryTest, DataFolderIsTheOneTheGameReads)
{
    const passwd *pw = getpwuid(getuid());
    ASSERT_TRUE(pw && pw->pw_dir && *pw->pw_dir);
    const QString pw_home = QString::fromLocal8Bit(pw->pw_dir);
    // A marker for removing the variable, since an empty value is a case of its own here. Both
    // must lead to the same fallback.
    const QByteArray unset = "(unset)";
    const struct {
        QByteArray xdg, home;
        QString data;
    } cases[] = {
        {"/x/data", "/x/home", "/x/data"},
        {unset, "/x/home", "/x/home/.local/share"},
        {"", "/x/home", "/x/home/.local/share"},
        {unset, unset, pw_home + "/.local/share"},
        {"", "", pw_home + "/.local/share"},
        {"/x/d\xffta", "/x/home", ""},  // not UTF-8: no folder rather than another one
        {unset, "/x/h\xffme", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.xdg.toStdString() + " " + c.home.toStdString());
        for (auto [name, value] : {std::pair{"XDG_DATA_HOME", c.xdg}, std::pair{"HOME", c.home}}) {
            if (value == unset) qunsetenv(name);
            else qputenv(name, value);
        }
        EXPECT_EQ(data_home(), c.data);
        // With no data folder both paths must be empty as well; appending to the empty text would
        // give "/tovask/widescreen" at the root.
        EXPECT_EQ(widescreen_flag_path(), c.data.isEmpty() ? QString() : c.data + "/tovask/widescreen");
        EXPECT_EQ(desktop_entry_path(), c.data.isEmpty() ? QString() : c.data + "/applications/arvendeldecomp.desktop");
    }

    // Neither file lands in a folder other than the one named.
    qputenv("XDG_DATA_HOME", QFile::encodeName(tmp("data")) + "/\xff");
    // The odd byte names a folder inside tmp("data"), so a name altered in conversion would leave
    // something in there.
    write_widescreen_flag(Options());
    write_shortcut();
    EXPECT_TRUE(QDir(tmp("data")).isEmpty());
}

TEST_F(DesktopEntryTest, AppImageNameThatIsNotUtf8WritesNoEntry)
{
    QDir().mkpath(QFileInfo(desktop_entry_path()).path());
    write_file(desktop_entry_path(), "earlier entry");
    // The byte FE never occurs in UTF-8. It is added after encodeName because a QString could not
    // carry it through unchanged. The earlier entry must survive, so there is no falling back to
    // the program in app_dir.
    qputenv("APPIMAGE", QFile::encodeName(tmp("Arvendel")) + "\xfe.AppImage");
    write_shortcut();
    EXPECT_EQ(read_file(desktop_entry_path()), "earlier entry");
}

TEST_F(DesktopEntryTest, WidescreenFlagIsRewrittenEachTime)
{
    const QString flag = tmp("data/tovask/widescreen");
    ASSERT_EQ(widescreen_flag_path(), flag);
    // Default options have widescreen on, hence the "1". Turning it off writes "0" over the old
    // file instead of deleting it.
    Options options;
    write_widescreen_flag(options);
    EXPECT_EQ(read_file(flag), "1\n");
    options.widescreen = false;
    write_widescreen_flag(options);
    EXPECT_EQ(read_file(flag), "0\n");
}

}  // namespace
