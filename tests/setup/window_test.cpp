/*
 * Drives the installer's window from inside the test process: events go to its widgets, wait_until
 * turns the event loop, and then labels, buttons and files on disk are compared. The disk is
 * prepared before a Window is built, because its first labels and buttons come from what it finds
 * there. A selection is checked at once, while an installation runs across many turns of the event
 * loop and is followed through `installing`, the progress bar and the detail line. The last test
 * runs the installer as a separate process and compares its picture with a window built here.
 */
#include "window_fixture.h"

#include "installer.h"
#include "widescreen_flag.h"
#include "window.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

const QString eu_ok = "✓  Arvendel: The Vorhune (Europe, ZZEU-12345): OK.";
const QString jp_ok = "✓  Arvendel: Kaldor Vorhune Sorvatti (Japan, ZZJP-67890): OK.";
const QString installed = "✓  Installed: press Play.";
const QString missing = "✕  The game itself (tovask) is missing from this folder, so it can't start: extract the "
                        "whole download again into a folder of your own.";
// The reason for the failure follows the bracket, so the tests compare only the start of the line.
const QString font_failed_prefix = "The font could not be downloaded (";
const QString differs = "The image differs from the known good dump (Redump), but its executable is the right "
                        "one: if something goes wrong, try a clean dump.";

// A label that never got the property yields an empty string, which matches neither "ok" nor
// "bad".
QString state(const QLabel *label)
{
    return label->property("state").toString();
}

// Every control an installation turns off.
std::vector<QWidget *> controls(Window &w)
{
    return {w.drop_zone, w.font_box, w.widescreen_box, w.shortcut_box, w.close_button, w.install_button, w.play_button};
}

// The events built from this hold a bare pointer, so the caller keeps the result alive until they
// have been delivered.
std::unique_ptr<QMimeData> urls_data(const QList<QUrl> &urls)
{
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls(urls);
    return mime;
}

// Sends a drag entering the zone; whether the zone took it.
bool drag_in(DropZone *zone, const QMimeData *mime)
{
    // sendEvent delivers before it returns, so the zone's answer can be read from the event
    // straight away.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &enter);
    return enter.isAccepted();
}

bool drop(DropZone *zone, const QMimeData *mime)
{
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &event);
    return event.isAccepted();
}

// Sends a press without a release, which is enough to make the drop zone open its file dialog. The
// call returns after that dialog has closed, so its results can be checked on the next line.
void click(QWidget *widget)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
}

// Runs `act` on the next modal window that opens, once.
void on_modal(std::function<void(QWidget *)> act)
{
    // Start this before the call that opens the window: that call blocks in a nested event loop,
    // and the timer goes on firing there. Both captures are copies, since on_modal has returned by
    // then; what `act` refers to must outlive the window.
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            // The timer stops before `act` runs, so events handled inside it can't call it a
            // second time. deleteLater is needed because the timer is still emitting its signal.
            poll->stop();
            poll->deleteLater();
            act(modal);
        }
    });
    poll->start(10);
}

TEST_F(WindowTest, FirstStateFollowsTheInstallation)
{
    {
        Window w;  // nothing installed, no game program
        EXPECT_FALSE(w.install_button->isEnabled());
        EXPECT_FALSE(w.play_button->isEnabled());
        EXPECT_EQ(w.detail_label->text(), "Choose your disc image to begin.");
        EXPECT_EQ(w.drop_zone->title_label->text(), "Drop your ISO here, or click to choose it");
        EXPECT_EQ(w.status_label->text(), missing);
        EXPECT_EQ(state(w.status_label), "bad");
        EXPECT_TRUE(w.game_missing);
        EXPECT_EQ(w.windowTitle(), "Arvendel: The Vorhune — PC Port");
        EXPECT_EQ(w.width(), 720);
        EXPECT_EQ(w.height(), w.sizeHint().height() + 48);
        // The window is never shown, so isVisible would be false for every child; isHidden tells
        // whether the bar itself was hidden.
        EXPECT_TRUE(w.progress_bar->isHidden());
        for (QCheckBox *box : {w.font_box, w.widescreen_box, w.shortcut_box}) EXPECT_TRUE(box->isChecked());
    }
    put_game();
    install(sample_disc());
    Window w;
    // The zone shows the installed copy in the disc folder, not the image it was copied from.
    EXPECT_EQ(w.drop_zone->title_label->text(), "game.iso");
    EXPECT_EQ(w.drop_zone->subtitle_label->text(), QDir::toNativeSeparators(disc_dir()));
    EXPECT_EQ(w.status_label->text(),
              "✓  Installed: press Play. To use another image, drop it above and install again.");
    EXPECT_EQ(state(w.status_label), "ok");
    EXPECT_TRUE(w.play_button->isEnabled());
    EXPECT_FALSE(w.install_button->isEnabled());
    EXPECT_EQ(w.detail_label->text(), "");
}

TEST_F(WindowTest, SelectionShowsTheCheck)
{
    // With no game program its own message would cover every status below.
    put_game();
    write_file(tmp("text.iso"), "no disc here");
    QDir().mkdir(tmp("folder.iso"));
    const struct {
        QString path;
        QString status;
    } cases[] = {
        {tmp("text.iso"), "✕  This is not a disc image (ISO 9660)."},
        {tmp("absent.iso"), "✕  The file can't be opened."},
        {tmp("folder.iso"), "✕  The file can't be opened."},
        {test_image("other_game.iso"), "✕  This disc is another game or another region: the European (ZZEU-12345) "
                                       "or the Japanese (ZZJP-67890) release is needed."},
        {test_image("other_build.iso"), "✕  This disc's executable is another build (a modified or translated "
                                        "version, like the Brazilian fan translation): the port needs the "
                                        "original European or Japanese release."},
        {test_image("europe_2352_16.bin"), eu_ok},
        {test_image("japan_2352_24.bin"), jp_ok},
    };
    Window w;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Reset at each pass: a failed check must leave this text, and a passed one must replace
        // it.
        w.detail_label->setText("untouched");
        w.select_image(c.path);
        const bool ok = c.status.startsWith("✓");
        EXPECT_EQ(w.status_label->text(), c.status);
        EXPECT_EQ(state(w.status_label), ok ? "ok" : "bad");
        EXPECT_EQ(w.install_button->isEnabled(), ok);
        EXPECT_EQ(w.install_button->text(), "Install");
        EXPECT_EQ(w.detail_label->text(), ok ? "Ready to install." : "untouched");
        EXPECT_EQ(w.drop_zone->title_label->text(), QFileInfo(c.path).fileName());
        EXPECT_EQ(w.drop_zone->subtitle_label->text(), QFileInfo(c.path).absolutePath());
        EXPECT_EQ(w.image_path, c.path);
        EXPECT_FALSE(w.play_button->isEnabled());  // nothing installed
    }

    // Over an installation: "Install again", and the detail line is left alone.
    install(sample_disc());
    w.detail_label->setText("untouched");
    w.select_image(test_image("japan.iso"));
    EXPECT_EQ(w.install_button->text(), "Install again");
    EXPECT_EQ(w.detail_label->text(), "untouched");
    EXPECT_FALSE(w.play_button->isEnabled());  // a selection leaves Play alone

    // Without the game program its message replaces the check's.
    QFile::remove(game());
    w.select_image(sample_disc());
    EXPECT_EQ(w.status_label->text(), missing);
    // The image still passed its check; only the message was covered, so Install stays available.
    EXPECT_TRUE(w.install_button->isEnabled());
}

TEST_F(WindowTest, LongFolderIsElidedInTheMiddle)
{
    QString folder = dir.path();
    // Twelve levels, each 27 fixed characters and a number, add 338 characters to the path, too
    // many for the line.
    for (int i = 0; i < 12; i++) folder += QString("/a_rather_long_folder_name_%1").arg(i);
    QDir().mkpath(folder);
    Window w;
    // No such file is in the folder: the path is shown even when the check fails.
    w.select_image(folder + "/game.iso");
    const QString shown = w.drop_zone->subtitle_label->text();
    EXPECT_TRUE(shown.contains("…"));
    EXPECT_TRUE(shown.startsWith(dir.path().left(4)));
    EXPECT_TRUE(shown.endsWith("a_rather_long_folder_name_11"));
    // The limit is in pixels, measured with the label's own font, so it does not depend on how
    // many characters fit.
    EXPECT_LE(w.drop_zone->subtitle_label->fontMetrics().horizontalAdvance(shown), 520);
}

TEST_F(WindowTest, DropZoneTakesOneLocalFile)
{
    put_game();
    Window w;
    DropZone *zone = w.drop_zone;
    auto text = std::make_unique<QMimeData>();
    // setText fills only the plain text type, so an address given this way is not in the URL list.
    text->setText("file://" + sample_disc());
    const auto two = urls_data({QUrl::fromLocalFile(sample_disc()), QUrl::fromLocalFile(sample_disc())});
    const auto web = urls_data({QUrl("https://example.invalid/game.iso")});
    for (const QMimeData *refused : {text.get(), two.get(), web.get()}) {
        EXPECT_FALSE(drag_in(zone, refused));
        EXPECT_FALSE(zone->property("hot").toBool());
        EXPECT_FALSE(drop(zone, refused));
        EXPECT_EQ(w.image_path, QString());
    }

    const auto one = urls_data({QUrl::fromLocalFile(sample_disc())});
    EXPECT_TRUE(drag_in(zone, one.get()));
    EXPECT_TRUE(zone->property("hot").toBool());
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(zone, &leave);
    EXPECT_FALSE(zone->property("hot").toBool());

    // The drag enters again so that the highlight is on, and the drop can be seen to clear it.
    EXPECT_TRUE(drag_in(zone, one.get()));
    EXPECT_TRUE(drop(zone, one.get()));
    EXPECT_FALSE(zone->property("hot").toBool());
    EXPECT_EQ(w.image_path, sample_disc());
    EXPECT_EQ(w.status_label->text(), eu_ok);

    // A folder is taken, then refused by the check.
    QDir().mkdir(tmp("a folder"));
    const auto folder = urls_data({QUrl::fromLocalFile(tmp("a folder"))});
    EXPECT_TRUE(drag_in(zone, folder.get()));
    EXPECT_TRUE(drop(zone, folder.get()));
    EXPECT_EQ(w.status_label->text(), "✕  The file can't be opened.");

    // An installation disables the zone as well, so this is also how it behaves while one runs.
    zone->setEnabled(false);
    EXPECT_FALSE(drag_in(zone, one.get()));
    EXPECT_FALSE(zone->property("hot").toBool());
}

TEST_F(WindowTest, ClickOpensTheFileDialog)
{
    put_game();
    Window w;
    QString caption, folder;
    on_modal([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        ASSERT_NE(dialog, nullptr);
        caption = dialog->windowTitle();
        folder = dialog->directory().absolutePath();
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        dialog->selectFile(sample_disc());
        // QFileDialog makes accept() protected, so it is called through QDialog, where it is
        // public; being virtual, it still runs the file dialog's version.
        static_cast<QDialog *>(dialog)->accept();
    });
    click(w.drop_zone);
    EXPECT_EQ(caption, "Disc image");
    // Nothing is installed or chosen yet, so the dialog starts in the home folder.
    EXPECT_EQ(folder, QDir(tmp("home")).absolutePath());
    EXPECT_EQ(w.image_path, sample_disc());
    EXPECT_EQ(w.status_label->text(), eu_ok);
}

TEST_F(WindowTest, InstallRunsToTheEnd)
{
    put_game();
    // 64 MiB is enough for the bar to be seen at several values before the copy ends.
    const QString image = sparse_image(64 * 1024 * 1024);
    Window w;
    w.widescreen_box->setChecked(false);
    w.select_image(image);
    ASSERT_TRUE(w.install_button->isEnabled());
    w.install_button->click();

    // Installing: every control off, the report lines live.
    EXPECT_TRUE(w.installing);
    for (QWidget *control : controls(w)) EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
    for (QWidget *kept : std::initializer_list<QWidget *>{w.progress_bar, w.detail_label, w.status_label})
        EXPECT_TRUE(kept->isEnabled());
    // The window was not shown, so the second half decides: the bar is no longer hidden.
    EXPECT_TRUE(w.progress_bar->isVisible() || !w.progress_bar->isHidden());
    EXPECT_EQ(w.detail_label->text(), "Copying the image…");
    w.select_image(sample_disc());  // no new selection while installing
    EXPECT_EQ(w.image_path, image);

    std::vector<int> seen;
    QString percent_line;
    ASSERT_TRUE(wait_until([&] {
        // A value is noted when it differs from the last one, and the detail line with it, so
        // percent_line ends as the text of the last change seen during the installation.
        if (seen.empty() || seen.back() != w.progress_bar->value()) {
            seen.push_back(w.progress_bar->value());
            if (w.installing) percent_line = w.detail_label->text();
        }
        if (w.installing) {
            // Also when the poll finds an installation on the way.
            w.refresh_game_presence();
            EXPECT_FALSE(w.play_button->isEnabled());
        }
        return !w.installing;
    }));
    // Three entries mean at least two changes, so the bar did not jump from start to end in one
    // step.
    EXPECT_GT(seen.size(), 2u);
    // The two spaces matter: the line starts without them, so this shows that something was added
    // to it.
    EXPECT_TRUE(percent_line.startsWith("Copying the image…  ")) << percent_line.toStdString();

    EXPECT_EQ(w.status_label->text(), installed);
    EXPECT_EQ(state(w.status_label), "ok");
    EXPECT_EQ(w.progress_bar->value(), 1000);
    EXPECT_FALSE(w.progress_bar->isHidden());
    // The European verdict, then the font's failure (the address is closed).
    const QString detail = w.detail_label->text();
    // A font that fails does not turn the status bad: the reason is added after the verdict on the
    // image.
    EXPECT_TRUE(detail.startsWith(differs + " " + font_failed_prefix)) << detail.toStdString();
    for (QWidget *control : controls(w)) EXPECT_TRUE(control->isEnabled()) << control->metaObject()->className();
    // Focus can be held only in an active window, so it is asked for only when this one is active.
    EXPECT_TRUE(w.play_button->hasFocus() || !w.isActiveWindow());
    // Still "Install" although an installation now exists: "Install again" appears with a
    // selection made over one.
    EXPECT_EQ(w.install_button->text(), "Install");

    EXPECT_EQ(QFileInfo(disc_dir() + "/game.iso").size(), 64 * 1024 * 1024);
    EXPECT_FALSE(QFile::exists(disc_dir() + "/game.iso.part"));
    EXPECT_EQ(read_file(widescreen_flag_path()), "0\n");
    EXPECT_TRUE(QFile::exists(tmp("data/applications/arvendeldecomp.desktop")));
}

TEST_F(WindowTest, OptionsDecideTheFinalSteps)
{
    put_game();
    Window w;
    w.font_box->setChecked(false);
    w.shortcut_box->setChecked(false);
    w.select_image(test_image("japan.iso"));
    w.install_button->click();
    ASSERT_TRUE(wait_until([&] { return !w.installing; }));
    EXPECT_EQ(w.status_label->text(), installed);
    EXPECT_EQ(w.detail_label->text(), "");  // no verdict for Japan, no font
    EXPECT_EQ(read_file(widescreen_flag_path()), "1\n");
    EXPECT_FALSE(QFile::exists(tmp("data/applications/arvendeldecomp.desktop")));
    EXPECT_TRUE(w.play_button->isEnabled());

    // At once again with the same image, now over the installation.
    w.install_button->click();
    ASSERT_TRUE(wait_until([&] { return !w.installing; }));
    EXPECT_EQ(w.status_label->text(), installed);
}

TEST_F(WindowTest, FailedCopyReportsAndKeepsPlayFromTheDisk)
{
    put_game();
    install(sample_disc());
    // A folder where the Japanese executable goes: its save fails.
    QDir().mkpath(disc_dir() + "/ZZJP_678.90/x");
    Window w;
    // The image passes its check, so Install is enabled and the failure comes during the
    // installation.
    w.select_image(test_image("japan.iso"));
    w.detail_label->setText("old");
    w.install_button->click();
    ASSERT_TRUE(wait_until([&] { return !w.installing; }));
    EXPECT_EQ(w.status_label->text(), "✕  Can't write into " + install_dir + "/disc.");
    EXPECT_EQ(state(w.status_label), "bad");
    EXPECT_EQ(w.detail_label->text(), "");
    EXPECT_TRUE(w.install_button->isEnabled());
    EXPECT_TRUE(w.play_button->isEnabled());  // the earlier installation is still there
}

TEST_F(WindowTest, ClosingDuringTheCopyKeepsTheOldImage)
{
    put_game();
    install(test_image("japan.iso"));
    const QByteArray old_image = read_file(disc_dir() + "/game.iso");
    // Held by pointer so that the window can be destroyed at a chosen moment, with the test still
    // running to process what was posted to it.
    auto w = std::make_unique<Window>();
    w->show();
    // 4 GiB is 2 to the 32nd, past the range of int, so the product starts from a qint64.
    w->select_image(sparse_image(qint64(4) * 1024 * 1024 * 1024));
    w->install_button->click();
    // Progress above zero proves the copy is under way; closing earlier could miss it.
    ASSERT_TRUE(wait_until([&] { return w->progress_bar->value() > 0; }));
    EXPECT_FALSE(w->play_button->isEnabled());
    w->close();
    // No event is processed by the test after close(), so close() itself must end the copy and
    // remove the partial file.
    EXPECT_FALSE(QFile::exists(disc_dir() + "/game.iso.part"));
    EXPECT_EQ(read_file(disc_dir() + "/game.iso"), old_image);
    // The end of the stopped copy still reaches the window, as a failure.
    ASSERT_TRUE(wait_until([&] { return !w->installing; }));
    EXPECT_EQ(w->status_label->text(), "✕  The copy was stopped: the image already installed stays.");
    w.reset();
    QCoreApplication::processEvents();
}

TEST_F(WindowTest, DestroyingDuringTheCopyWaitsForIt)
{
    install(test_image("japan.iso"));
    const QByteArray old_image = read_file(disc_dir() + "/game.iso");
    {
        // The closing brace destroys the window in mid-copy. The disk is checked without more
        // waiting, so the destructor has to stop the copy first.
        Window w;
        w.select_image(sparse_image(qint64(4) * 1024 * 1024 * 1024));
        w.install_button->click();
        ASSERT_TRUE(wait_until([&] { return w.progress_bar->value() > 0; }));
    }
    QCoreApplication::processEvents();  // progress posted to the gone window goes nowhere
    EXPECT_FALSE(QFile::exists(disc_dir() + "/game.iso.part"));
    EXPECT_EQ(read_file(disc_dir() + "/game.iso"), old_image);
}

TEST_F(WindowTest, ClosingDuringTheFontDownloadEndsIt)
{
    // A server that takes the connection and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // The system picks a free port. TLS needs a reply from the server, so the https download is
    // left waiting.
    qputenv("TOVASK_FONT_URL", QString("https://127.0.0.1:%1/font.ttf").arg(silent.serverPort()).toUtf8());
    put_game();
    install(test_image("japan.iso"));
    Window w;
    w.show();
    w.select_image(test_image("japan.iso"));
    // Starts true, so the later check passes only if the timer below really read the button.
    bool play_during = true, seen_download = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The detail line is the sign that the download has begun; the flag lets the rest run
        // once.
        if (w.detail_label->text() != "Downloading the font…" || seen_download) return;
        seen_download = true;
        w.refresh_game_presence();  // installed, game present: still no Play
        play_during = w.play_button->isEnabled();
        w.close();
    });
    watch.start(20);
    // Gives up on a download that does not end: the connections are dropped.
    QTimer::singleShot(20000, &silent, [&] {
        // Comes ten seconds before the wait below runs out, so the failure is reported by name.
        // The server is the timer's context, which drops this call once the test has ended.
        ADD_FAILURE() << "the download went on after the window closed";
        // Aborting the sockets makes the download fail, so the installation can finish.
        for (QTcpSocket *s : silent.findChildren<QTcpSocket *>()) s->abort();
        silent.close();
    });
    w.install_button->click();
    ASSERT_TRUE(wait_until([&] { return !w.installing; }, 30000));
    EXPECT_TRUE(seen_download);
    EXPECT_FALSE(play_during);
    EXPECT_TRUE(w.detail_label->text().startsWith(font_failed_prefix)) << w.detail_label->text().toStdString();
    EXPECT_FALSE(QFile::exists(install_dir + "/fonts/MPLUSRounded1c-Bold.ttf"));
    EXPECT_EQ(read_file(widescreen_flag_path()), "1\n");  // the rest of the end still ran
}

TEST_F(WindowTest, MissingGameIsNoticedAndItsReturnToo)
{
    install(sample_disc());
    Window w;
    EXPECT_EQ(w.status_label->text(), missing);
    EXPECT_FALSE(w.play_button->isEnabled());
    put_game();
    ASSERT_TRUE(wait_until([&] { return w.play_button->isEnabled(); }, 5000));  // the poll
    EXPECT_EQ(w.status_label->text(), installed);
    EXPECT_EQ(state(w.status_label), "ok");
    QFile::remove(game());
    ASSERT_TRUE(wait_until([&] { return !w.play_button->isEnabled(); }, 5000));
    EXPECT_EQ(w.status_label->text(), missing);

    // Back without an installation: the poll runs while Install is enabled.
    QDir(disc_dir()).removeRecursively();
    w.select_image(test_image("japan.iso"));
    put_game();
    // Waits on game_missing and not on Play, which stays off with nothing installed.
    ASSERT_TRUE(wait_until([&] { return !w.game_missing; }, 5000));
    EXPECT_EQ(w.status_label->text(), "✓  The game is back: choose your disc image.");
    EXPECT_FALSE(w.play_button->isEnabled());
}

TEST_F(WindowTest, PlayStartsTheGameAndCloses)
{
    put_game();
    install(sample_disc());
    Window w;
    w.show();
    ASSERT_TRUE(w.play_button->isEnabled());
    w.play_button->click();
    EXPECT_FALSE(w.isVisible());
    // The shell creates the file before the script writes to it, so its existence alone would be
    // too early a sign.
    ASSERT_TRUE(wait_until([&] { return QFileInfo(app_dir + "/ran").size() > 0; }, 10000));
    // The 0 says that the game got no arguments; links in the folder's path are resolved to match
    // what pwd prints.
    EXPECT_EQ(read_file(app_dir + "/ran"), "0\n" + QDir(app_dir).canonicalPath().toUtf8() + "\n");
}

TEST_F(WindowTest, GameThatCannotStartGivesAWarning)
{
    // The file exists, so Play is enabled, but without the execute permission it can't be started.
    put_game(false);
    install(sample_disc());
    Window w;
    w.show();
    QString title, text;
    int buttons = 0;
    on_modal([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        buttons = int(box->buttons().size());
        box->accept();
    });
    // The click returns once the warning has been closed, so the captured values are ready to
    // check.
    w.play_button->click();
    EXPECT_EQ(title, "Arvendel: The Vorhune — PC Port");
    EXPECT_EQ(text, "The game could not be started (" + game() + ").");
    EXPECT_EQ(buttons, 1);
    EXPECT_TRUE(w.isVisible());
}

TEST_F(WindowTest, TextsFollowTheLanguageWhenUsed)
{
    portuguese = true;
    // The fixed texts are taken while the window is built, so the language is set before.
    Window w;
    const auto titles = w.findChildren<QLabel *>("cardTitle");
    ASSERT_EQ(titles.size(), 2);
    EXPECT_EQ(titles[0]->text(), "1   SEU DISCO");
    EXPECT_EQ(titles[1]->text(), "2   OPÇÕES");
    EXPECT_EQ(w.drop_zone->title_label->text(), "Arraste a sua ISO para cá, ou clique para escolher");
    EXPECT_EQ(w.font_box->text(), "Fonte HD nos textos (M PLUS Rounded 1c, licença livre, download de ~3,5 MB)");
    EXPECT_EQ(w.widescreen_box->text(), "Widescreen 16:9 (F2 troca no jogo)");
    EXPECT_EQ(w.shortcut_box->text(), "Atalho para o jogo");
    EXPECT_EQ(w.close_button->text(), "Fechar");
    EXPECT_EQ(w.install_button->text(), "Instalar");
    EXPECT_EQ(w.play_button->text(), "Jogar");
    EXPECT_EQ(w.detail_label->text(), "Escolha a imagem do seu disco para começar.");
    EXPECT_EQ(w.status_label->text(), "✕  O próprio jogo (tovask) não está nesta pasta, então ele não pode abrir: "
                                      "extraia todo o download de novo numa pasta sua.");
    EXPECT_EQ(w.windowTitle(), "Arvendel: The Vorhune — PC Port");  // English in both

    put_game();
    w.select_image(tmp("absent.iso"));
    EXPECT_EQ(w.status_label->text(), "✕  O arquivo não pode ser aberto.");
    // The same window answers in English at its next check: a status text is chosen when it is
    // shown, not at start-up.
    portuguese = false;
    w.select_image(tmp("absent.iso"));
    EXPECT_EQ(w.status_label->text(), "✕  The file can't be opened.");
}

// The picture the program itself saves: the window at its fixed size.
TEST_F(WindowTest, ScreenshotOfTheWindow)
{
    const QString program = qEnvironmentVariable("SETUP_PROGRAM");
    // The program's own folder decides the status line, and with it the height.
    if (QFileInfo::exists(QFileInfo(program).absolutePath() + "/tovask")) put_game();
    const int height = Window().height();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL would override LANG, so it is removed below: another language could change the texts
    // and with them the height.
    env.insert("LANG", "C.UTF-8");
    env.remove("LC_ALL");
    env.insert("TOVASK_INSTALL_DIR", install_dir);
    const auto shoot = [&](const QString &picture) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, {"--screenshot", picture, "--iso", sample_disc()});
        EXPECT_TRUE(p.waitForFinished(120000));
        return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardError()));
    };
    EXPECT_EQ(shoot(tmp("window.png")).first, 0);
    const QImage picture(tmp("window.png"));
    EXPECT_EQ(read_file(tmp("window.png")).left(4), "\x89PNG");
    EXPECT_EQ(picture.size(), QSize(720, height));
    EXPECT_TRUE(QDir(install_dir).isEmpty());  // selecting installs nothing

    const auto [status, err] = shoot(tmp("no such folder/window.png"));
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(err.contains("The picture " + tmp("no such folder/window.png") + " could not be saved.\n"))
        << err.toStdString();
}

}  // namespace
