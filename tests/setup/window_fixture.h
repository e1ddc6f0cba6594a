// Shared pieces of the window tests: a widget application with the
// installer's look, and helpers for images, installations and waiting.
#pragma once

#include "setup_fixture.h"

#include "installer.h"

#include <QString>

#include <functional>

// Runs the event loop until `done` holds or `ms` have passed; whether it held.
bool wait_until(const std::function<bool()> &done, int ms = 60000);

class WindowTest : public SetupTest {
  protected:
    // The sample disc grown with a sparse tail to `size` bytes: it still passes
    // the check, and its copy takes many chunks.
    QString sparse_image(qint64 size);
    // Installs `image` as the copy would, without a window.
    void install(const QString &image);
    // A game program beside the installer that notes its argument count and
    // working folder in "ran" next to it; not executable when `runnable` is false.
    void put_game(bool runnable = true);
    QString game() const
    {
        return app_dir + "/tovask";
    }
};
