/*
 * Takes a command-line install from its arguments to an exit status, printing progress and outcome
 * as lines of text. run_install_command settles the folders, the image name and the switches, then
 * hands over to install_cli, which checks the image, copies it and adds the extras. A rejected
 * image or a failed copy ends the run at once, while nothing after the copy changes the status.
 */
#include "install_cli.h"

#include "desktop_entry.h"
#include "font_download.h"
#include "image_check.h"
#include "install_copy.h"
#include "texts.h"
#include "widescreen_flag.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int install_cli(const QString &image_path, const Options &options)
{
    const ImageCheck check = check_image(image_path);
    print_line(check.message);
    if (!check.ok) return cli_rejected;

    qint32 last = -1;
    // Prints only when the tens of the percentage change. Since -1 / 10 is 0, nothing appears
    // below 10 percent; a step from 9 to 12 prints 12, and 19 after it stays silent.
    const CopyProgress progress = [&last](qint64 done, qint64 total) {
        const qint32 percent = qint32(total != 0 ? done * 100 / total : done * 100);
        if (percent / 10 != last / 10) {
            last = percent;
            print_line(pick_text(texts::copying).arg(percent));
        }
    };
    QString digest;
    const QString failure = copy_image(image_path, check, digest, progress);
    if (!failure.isEmpty()) {
        print_line(failure);
        return cli_copy_failed;
    }

    const QString verdict = dump_verdict(digest, check.european);
    // A digest that differs is only reported; the install goes on.
    if (!verdict.isEmpty()) print_line(verdict);
    // Before the font: whatever becomes of the download, or of the installer
    // during it, the installation then carries both.
    write_widescreen_flag(options);
    if (options.shortcut) write_shortcut();
    if (options.font) {
        // A failed download yields a message to print, but the run still ends with cli_done.
        const QString font = download_font();
        print_line(font.isEmpty() ? pick_text(texts::font_ready) : font);
    }
    print_line(pick_text(texts::ready).arg(app_dir + "/tovask"));
    return cli_done;
}

int run_install_command(int &argc, char **argv, const QStringList &words)
{
    // set_folders asks Qt for the program's folder, so the application object has to exist first.
    QCoreApplication app(argc, argv);
    const QString folder_problem = set_folders();
    const qsizetype at = words.indexOf(QStringLiteral("--install"));
    if (at + 1 >= words.size()) {
        std::fprintf(stderr, "usage: %s --install <image.iso> [--no-font] [--no-shortcut] [--4-3]\n", argv[0]);
        return cli_usage;
    }
    // Never install into, or name, a folder other than the one asked for.
    if (!folder_problem.isEmpty()) {
        print_line(folder_problem);
        return cli_copy_failed;
    }
    // words[i] is argv[i + 1]; an image name that the text cannot carry would
    // name another file.
    const QByteArray image_name = argv[at + 2];
    QString image_path;
    if (!decode_name(image_name, image_path)) {
        print_line(bad_name_message(image_name));
        return cli_rejected;
    }
    Options options;
    options.font = !words.contains(QStringLiteral("--no-font"));
    options.shortcut = !words.contains(QStringLiteral("--no-shortcut"));
    options.widescreen = !words.contains(QStringLiteral("--4-3"));
    return install_cli(image_path, options);
}
