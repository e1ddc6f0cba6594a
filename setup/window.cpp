/*
 * Builds the installer's window and carries an installation from the chosen image to a playable
 * game. A click or a drop on the zone ends in select_image, whose check enables Install; run then
 * copies on a second thread, which reports back only through calls queued to the main thread. The
 * last of these is finish_install, which joins the thread, fetches the font and writes the
 * settings. The `installing` flag spans all of it and blocks a new selection, a second run and
 * Play. A timer meanwhile watches whether the game program is present.
 */
#include "window.h"

#include "desktop_entry.h"
#include "font_download.h"
#include "install_copy.h"
#include "look.h"
#include "texts.h"
#include "widescreen_flag.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString game_path()
{
    return app_dir + "/tovask";
}

// The one local file a drag carries; empty for anything else.
QString one_local_file(const QMimeData *mime)
{
    if (!mime) return {};
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls[0].isLocalFile()) return {};
    return urls[0].toLocalFile();
}

// Names and messages carry outside text (file names): never read as markup.
QLabel *plain_label(const QString &text = {})
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton *button(const QString &text, const char *object_name = nullptr)
{
    auto *b = new QPushButton(text);
    if (object_name) b->setObjectName(QString::fromLatin1(object_name));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

DropZone::DropZone()
{
    setObjectName(QStringLiteral("drop"));
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(86);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(18, 12, 18, 12);
    row->setSpacing(16);

    icon_label = new QLabel;
    icon_label->setFixedSize(46, 46);
    icon_label->setPixmap(disc_picture());
    row->addWidget(icon_label);

    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    row->addLayout(lines, 1);
    title_label = plain_label(pick_text(texts::drop_title));
    QFont title_font = title_label->font();
    title_font.setPointSizeF(title_font.pointSizeF() * 1.12);
    title_font.setWeight(QFont::DemiBold);
    title_label->setFont(title_font);
    subtitle_label = plain_label(pick_text(texts::drop_subtitle));
    subtitle_label->setObjectName(QStringLiteral("muted"));
    lines->addWidget(title_label);
    lines->addWidget(subtitle_label);
}

void DropZone::mousePressEvent(QMouseEvent *event)
{
    // A press counts as the click, without waiting for the release; the callback may be unset, as
    // the zone itself knows nothing of the window.
    if (on_click && isEnabled()) on_click();
    event->accept();
}

void DropZone::dragEnterEvent(QDragEnterEvent *event)
{
    // Ignoring the enter event refuses the whole drag, so the zone lights up only for something it
    // can take.
    if (!isEnabled() || one_local_file(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    set_style_property(this, "hot", true);
}

void DropZone::dragLeaveEvent(QDragLeaveEvent *)
{
    set_style_property(this, "hot", false);
}

void DropZone::dropEvent(QDropEvent *event)
{
    // Qt sends no leave event after a drop, so the highlight has to be cleared here as well.
    set_style_property(this, "hot", false);
    const QString path = one_local_file(event->mimeData());
    if (path.isEmpty() || !on_dropped) return;
    event->acceptProposedAction();
    on_dropped(path);
}

// Hands back two things: the card, which has no parent until the caller adds it to a layout, and
// through `layout` the card's own column, already holding the title.
QFrame *make_card(const QString &title, const QString &number, QVBoxLayout *&layout)
{
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 16, 20, 18);
    layout->setSpacing(10);
    auto *label = new QLabel(number + "   " + title.toUpper());
    label->setObjectName(QStringLiteral("cardTitle"));
    QFont font = label->font();
    font.setLetterSpacing(QFont::PercentageSpacing, 110);
    label->setFont(font);
    layout->addWidget(label);
    return card;
}

Window::Window()
{
    setObjectName(QStringLiteral("root"));
    setWindowTitle(QString::fromUtf8(texts::window_title));
    setWindowIcon(app_icon());

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *banner = new Banner;
    banner->setFixedHeight(150);
    outer->addWidget(banner);
    auto *body = new QVBoxLayout;
    body->setContentsMargins(24, 20, 24, 20);
    body->setSpacing(14);
    outer->addLayout(body, 1);

    QVBoxLayout *disc_card;
    body->addWidget(make_card(pick_text(texts::your_disc), QStringLiteral("1"), disc_card));
    drop_zone = new DropZone;
    disc_card->addWidget(drop_zone);
    status_label = plain_label();
    status_label->setObjectName(QStringLiteral("status"));
    status_label->setWordWrap(true);
    disc_card->addWidget(status_label);

    QVBoxLayout *options_card;
    body->addWidget(make_card(pick_text(texts::options), QStringLiteral("2"), options_card));
    font_box = new QCheckBox(pick_text(texts::font_box));
    widescreen_box = new QCheckBox(pick_text(texts::widescreen_box));
    shortcut_box = new QCheckBox(pick_text(texts::shortcut_box));
    for (QCheckBox *box : {font_box, widescreen_box, shortcut_box}) {
        box->setChecked(true);
        options_card->addWidget(box);
    }

    progress_bar = new QProgressBar;
    progress_bar->setRange(0, 1000);
    progress_bar->setTextVisible(false);
    QSizePolicy keep_room = progress_bar->sizePolicy();
    // The hidden bar keeps its space, so showing it in run() does not push the lines below it
    // around in a window of fixed height.
    keep_room.setRetainSizeWhenHidden(true);
    progress_bar->setSizePolicy(keep_room);
    progress_bar->hide();
    body->addWidget(progress_bar);
    detail_label = plain_label();
    detail_label->setObjectName(QStringLiteral("muted"));
    detail_label->setWordWrap(true);
    body->addWidget(detail_label);
    body->addStretch(1);

    auto *buttons = new QHBoxLayout;
    close_button = button(pick_text(texts::close_button));
    install_button = button(pick_text(texts::install_button), "outline");
    play_button = button(pick_text(texts::play_button), "primary");
    play_button->setDefault(true);
    buttons->addWidget(close_button);
    buttons->addStretch(1);
    buttons->addWidget(install_button);
    buttons->addWidget(play_button);
    body->addLayout(buttons);

    connect(close_button, &QPushButton::clicked, this, [this] { close(); });
    connect(install_button, &QPushButton::clicked, this, [this] { run(); });
    connect(play_button, &QPushButton::clicked, this, [this] { start_game(); });
    drop_zone->on_click = [this] { browse_for_image(); };
    drop_zone->on_dropped = [this](const QString &path) { select_image(path); };
    setFixedWidth(720);

    // Both start disabled: Install waits for an image that passes its check, and Play is decided
    // by refresh_game_presence below.
    install_button->setEnabled(false);
    play_button->setEnabled(false);
    if (is_installed()) {
        // Only displays the installed image: image_path stays empty, so installing again needs a
        // new selection.
        show_selected(disc_dir() + "/game.iso");
        set_status(texts::mark_ok, pick_text(texts::installed_at_start), "ok");
    } else {
        detail_label->setText(pick_text(texts::choose_image));
    }
    // Comes after the status is set, so that a missing game program replaces the "Installed"
    // message.
    refresh_game_presence();

    // Measured once all the texts are in; the extra 48 pixels give wrapped status and detail lines
    // room to grow.
    setFixedHeight(sizeHint().height() + 48);
    poll_timer = new QTimer(this);
    poll_timer->setInterval(1500);
    connect(poll_timer, &QTimer::timeout, this, [this] {
        // While nothing is installed and Install is disabled there is no Play to offer, so the
        // status line, perhaps a refused image's reason, is left alone.
        if (install_button->isEnabled() || is_installed()) refresh_game_presence();
    });
    poll_timer->start();
}

Window::~Window()
{
    // Destroying a std::thread that is still joinable ends the program, and the thread uses
    // copy_stop, a member of this window.
    stop_copy();
}

void Window::closeEvent(QCloseEvent *event)
{
    if (installing) {
        // Blocks until the copy thread ends. This can't deadlock, because that thread only posts
        // queued calls and never waits for the main thread.
        stop_copy();
        // Matters in the later phase: during the download finish_install has already joined the
        // copy thread, and stop_copy returns at once.
        stop_font_download();
    }
    QWidget::closeEvent(event);
}

void Window::stop_copy()
{
    if (!copy_thread.joinable()) return;
    // Set before the join, which would otherwise last until the whole image is copied.
    copy_stop = true;
    copy_thread.join();
}

void Window::show_selected(const QString &path)
{
    const QFileInfo file(path);
    drop_zone->title_label->setText(file.fileName());
    const QString folder = QDir::toNativeSeparators(file.absolutePath());
    // Shortened in the middle to 520 pixels, so both the start and the end of a long folder stay
    // readable.
    drop_zone->subtitle_label->setText(
        drop_zone->subtitle_label->fontMetrics().elidedText(folder, Qt::ElideMiddle, 520));
}

void Window::set_status(const char *mark, const QString &text, const char *state)
{
    status_label->setText(QString::fromUtf8(mark) + text);
    set_style_property(status_label, "state", QString::fromLatin1(state));
}

void Window::select_image(const QString &path)
{
    // finish_install still reads image_check for its verdict, so a drop during the copy must not
    // replace it.
    if (installing) return;
    show_selected(path);
    image_check = check_image(path);
    // Kept for a refused image too; run() relies on image_check.ok and not on the path being
    // empty.
    image_path = path;
    if (image_check.ok) set_status(texts::mark_ok, image_check.message, "ok");
    else set_status(texts::mark_bad, image_check.message, "bad");

    install_button->setEnabled(image_check.ok);
    const bool installed = is_installed();
    install_button->setText(pick_text(installed ? texts::install_again_button : texts::install_button));
    if (image_check.ok && !installed) detail_label->setText(pick_text(texts::ready_to_install));
    // The status just set has overwritten a missing-game warning, so it is put back while the
    // program is absent.
    if (!QFileInfo::exists(game_path())) refresh_game_presence();
}

void Window::set_controls_enabled(bool on)
{
    // The lines that report the installation stay live, and so do the frames
    // that hold them.
    const QWidget *const kept[] = {progress_bar, detail_label, status_label};
    // Covers the children at every depth but not the window itself, so the Close button goes dead
    // during an installation while the window frame can still close it.
    for (QWidget *widget : findChildren<QWidget *>()) {
        bool keep = false;
        // Disabling a parent disables all its children, so the ancestors of the kept lines have to
        // be skipped too.
        for (const QWidget *k : kept) keep = keep || widget == k || widget->isAncestorOf(k);
        if (!keep) widget->setEnabled(on);
    }
}

void Window::run()
{
    if (!image_check.ok || installing) return;
    Options options;
    options.font = font_box->isChecked();
    options.shortcut = shortcut_box->isChecked();
    options.widescreen = widescreen_box->isChecked();

    installing = true;
    set_controls_enabled(false);
    detail_label->setText(pick_text(texts::copying_image));
    progress_bar->setValue(0);
    progress_bar->show();
    // Shared by the thread, which has the digest written into it, and the queued finish_install,
    // which reads it; it lives until the last of them lets go.
    auto holder = std::make_shared<QString>();

    // The copy gets its own copies of everything; widgets are reached only
    // through calls queued to the main thread.
    stop_copy();
    // Cleared only after the old thread is joined: stop_copy leaves it true, and the new copy
    // would start with its stop signal already given.
    copy_stop = false;
    QProgressBar *bar = progress_bar;
    QLabel *detail = detail_label;
    copy_thread = std::thread([this, bar, detail, path = image_path, check = image_check, options, holder] {
        const CopyProgress progress = [bar, detail](qint64 done, qint64 total) {
            // Matches the bar's range of 0 to 1000. With 1,500 of 4,000 bytes done this is 375,
            // and the label shows 375 / 10 = 37%. The product is 64-bit, and a total of zero
            // avoids the division.
            const qint32 per_mille = qint32(total != 0 ? done * 1000 / total : done * 1000);
            QMetaObject::invokeMethod(
                bar,
                [bar, detail, per_mille] {
                    bar->setValue(per_mille);
                    detail->setText(pick_text(texts::copying_percent).arg(per_mille / 10));
                },
                Qt::QueuedConnection);
        };
        const QString message = copy_image(path, check, *holder, progress, &copy_stop);
        // Posted after every progress call and to the same thread, so no late percentage
        // overwrites the final text.
        QMetaObject::invokeMethod(
            this, [this, message, holder, options] { finish_install(message, holder, options); }, Qt::QueuedConnection);
    });
}

// An empty `message` means the copy succeeded. Only then do the verdict, font, widescreen setting
// and shortcut follow; a failed copy goes straight to releasing the controls. A font problem
// becomes a note and does not fail the installation.
void Window::finish_install(const QString &message, std::shared_ptr<QString> digest_holder, const Options &options)
{
    // The thread's last act was posting this call.
    if (copy_thread.joinable()) copy_thread.join();
    QStringList notes;
    if (!message.isEmpty()) {
        detail_label->clear();
        set_status(texts::mark_bad, message, "bad");
    } else {
        const QString verdict = dump_verdict(*digest_holder, image_check.european);
        if (!verdict.isEmpty()) notes << verdict;
        if (options.font) {
            detail_label->setText(pick_text(texts::downloading_font));
            const QString font = download_font();  // events, the poll included, run meanwhile
            if (!font.isEmpty()) notes << font;
        }
        write_widescreen_flag(options);
        if (options.shortcut) write_shortcut();
        progress_bar->setValue(1000);
        detail_label->setText(notes.join(' '));
        set_status(texts::mark_ok, pick_text(texts::installed), "ok");
    }
    digest_holder.reset();

    installing = false;
    // Enables every control, Install and Play included, so the lines below must come after it to
    // set those two by their own conditions.
    set_controls_enabled(true);
    install_button->setEnabled(image_check.ok);
    // After a failure Play is set directly, because refresh_game_presence could replace the reason
    // for the failure with the missing-game message.
    if (!message.isEmpty()) play_button->setEnabled(is_installed() && QFileInfo::exists(game_path()));
    else refresh_game_presence();
    if (play_button->isEnabled()) play_button->setFocus();
}

void Window::refresh_game_presence()
{
    if (QFileInfo::exists(game_path())) {
        const bool installed = is_installed();
        // The poll can get here during the font download, when the disc is already in place;
        // `installing` keeps Play off until the last write.
        play_button->setEnabled(installed && !installing);
        // The status changes only when the program comes back, so the poll does not wipe other
        // messages every 1.5 seconds.
        if (game_missing) {
            game_missing = false;
            set_status(texts::mark_ok, pick_text(installed ? texts::installed : texts::game_back), "ok");
        }
        return;
    }
    play_button->setEnabled(false);
    game_missing = true;
    set_status(texts::mark_bad, pick_text(texts::game_missing).arg(QFileInfo(game_path()).fileName()), "bad");
}

void Window::start_game()
{
    const QString program = game_path();
    // Detached, so the game outlives the installer, and started with app_dir as its working
    // folder. If it can't start, the window stays open for another try.
    if (QProcess::startDetached(program, {}, app_dir)) {
        close();
        return;
    }
    QMessageBox::warning(this, QString::fromUtf8(texts::window_title), pick_text(texts::game_not_started).arg(program));
}

void Window::browse_for_image()
{
    const QString path = QFileDialog::getOpenFileName(this, pick_text(texts::dialog_caption), QDir::homePath(),
                                                      pick_text(texts::dialog_filter));
    // A cancelled dialog returns an empty path, and the earlier selection stays.
    if (!path.isEmpty()) select_image(path);
}
