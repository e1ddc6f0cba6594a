// The installer's one window: the disc card with its drop zone, the options,
// the progress of an installation and the Play button.
#pragma once

#include "image_check.h"
#include "installer.h"

#include <QFrame>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;

class DropZone : public QFrame {
  public:
    DropZone();
    ~DropZone() override = default;

    std::function<void()> on_click;
    std::function<void(const QString &path)> on_dropped;
    QLabel *icon_label;
    QLabel *title_label;
    QLabel *subtitle_label;

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

// A card frame: its title line, then what the caller adds to `layout`.
QFrame *make_card(const QString &title, const QString &number, QVBoxLayout *&layout);

class Window : public QWidget {
  public:
    Window();
    ~Window() override;

    void select_image(const QString &path);
    void run();
    void finish_install(const QString &message, std::shared_ptr<QString> digest_holder, const Options &options);
    void refresh_game_presence();

    DropZone *drop_zone;
    QLabel *status_label;
    QLabel *detail_label;
    QCheckBox *font_box;
    QCheckBox *widescreen_box;
    QCheckBox *shortcut_box;
    QProgressBar *progress_bar;
    QPushButton *install_button;
    QPushButton *play_button;
    QPushButton *close_button;
    QTimer *poll_timer;
    ImageCheck image_check;
    QString image_path;
    bool game_missing = false;
    // From Install until the end of the installation's last write: Play and a
    // new selection wait for it.
    bool installing = false;

  protected:
    // Stops a copy under way and waits for its thread; ends a font download.
    void closeEvent(QCloseEvent *event) override;

  private:
    void show_selected(const QString &path);
    void set_status(const char *mark, const QString &text, const char *state);
    void set_controls_enabled(bool on);
    void start_game();
    void browse_for_image();
    void stop_copy();

    std::thread copy_thread;
    std::atomic<bool> copy_stop{false};
};
