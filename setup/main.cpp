// tovask-setup: installs a disc image of the game and starts the game program.
#include "install_cli.h"
#include "installer.h"
#include "look.h"
#include "texts.h"
#include "window.h"

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QStringList>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    // Comes before both the command-line run and the window, since each shows texts that depend on
    // the language.
    choose_language();
    QStringList words;
    for (int i = 1; i < argc; i++) words << QString::fromLocal8Bit(argv[i]);
    // The command-line install branches off before a QApplication exists, so it builds no window.
    if (words.contains(QStringLiteral("--install"))) return run_install_command(argc, argv, words);

    QApplication app(argc, argv);
    apply_style(app);
    app.setWindowIcon(app_icon());
    // Checked after the QApplication, which the message box needs, and before the window, whose
    // constructor already asks is_installed().
    const QString folder_problem = set_folders();
    if (!folder_problem.isEmpty()) {
        // Nothing may be installed into, or started from, another folder.
        std::fprintf(stderr, "tovask-setup: %s\n", folder_problem.toUtf8().constData());
        QMessageBox::critical(nullptr, QStringLiteral("tovask-setup"), folder_problem);
        return 3;
    }
    auto window = std::make_unique<Window>();
    window->show();

    const qsizetype shot = words.indexOf(QStringLiteral("--screenshot"));
    // The word after the flag is the picture's path; with `--screenshot` as the last word, the
    // window runs as usual.
    if (shot >= 0 && shot + 1 < words.size()) {
        const qsizetype iso = words.indexOf(QStringLiteral("--iso"));
        if (iso >= 0 && iso + 1 < words.size()) window->select_image(words[iso + 1]);
        // Delivers the pending show and layout events, so that the grab sees the finished window.
        QCoreApplication::processEvents();
        if (!window->grab().save(words[shot + 1])) {
            const QString problem = pick_text(texts::picture_not_saved).arg(words[shot + 1]);
            std::fprintf(stderr, "tovask-setup: %s\n", problem.toUtf8().constData());
            return 1;
        }
        return 0;
    }
    const int status = app.exec();
    window.reset();
    return status;
}
