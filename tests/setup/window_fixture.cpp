/*
 * Registers a styled QApplication for the window tests and sets up what they start from: an
 * enlarged disc image, an installation made without a window and a shell script at the game's
 * path, with a wait that keeps Qt's events flowing.
 */
#include "window_fixture.h"

#include "image_check.h"
#include "install_copy.h"
#include "installer.h"
#include "look.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace {

[[maybe_unused]] ::testing::Environment *const widget_application =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment<QApplication>([](QApplication &app) { apply_style(app); }));

}  // namespace

// The condition is tested before the time limit, so one that already holds returns true without
// running any event.
bool wait_until(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

QString WindowTest::sparse_image(qint64 size)
{
    const QString path = tmp("sparse.iso");
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(sample_disc(), path));
    QFile image(path);
    EXPECT_TRUE(image.resize(size));
    return path;
}

void WindowTest::install(const QString &image)
{
    const ImageCheck check = check_image(image);
    ASSERT_TRUE(check.ok) << check.message.toStdString();
    QString digest;
    ASSERT_EQ(copy_image(image, check, digest, {}), QString());
}

void WindowTest::put_game(bool runnable)
{
    // The script takes its folder from its own path, so "ran" lands beside it whatever the working
    // folder is.
    write_file(game(), "#!/bin/sh\n{ echo $#; pwd; } > \"${0%/*}/ran\"\n");
    QFile::setPermissions(game(), runnable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                           : QFile::ReadOwner | QFile::WriteOwner);
}
