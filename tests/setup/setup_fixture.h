// Shared pieces of the installer tests: the test images, a fresh set of
// folders per test and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <future>
#include <ostream>

// gtest shows texts as text.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// A file of the test images (SETUP_IMAGES), e.g. "japan.iso".
QString test_image(const char *name);
QString sample_disc();
QString europe_elf();
QString japan_elf();

QByteArray read_file(const QString &path);
void write_file(const QString &path, const QByteArray &data);

// A font address where nothing listens: no test reaches the real one.
inline constexpr char closed_font_address[] = "https://127.0.0.1:1/MPLUSRounded1c-Bold.ttf";

// Every test gets its own installation, application, data and home folders,
// English texts, no APPIMAGE and the closed font address.
class SetupTest : public ::testing::Test {
  protected:
    void SetUp() override;
    // Also removes names that are not UTF-8, which QTemporaryDir cannot.
    void TearDown() override;
    QString tmp(const QString &name) const
    {
        return dir.path() + "/" + name;
    }
    QTemporaryDir dir;
};

// The application object of a test program, made before its first test;
// `prepare` runs on it once made.
template <class App> class AppEnvironment : public ::testing::Environment {
  public:
    explicit AppEnvironment(void (*prepare)(App &) = nullptr) : prepare(prepare) {}
    void SetUp() override
    {
        app = new App(argc, argv);
        if (prepare) prepare(*app);
    }
    void TearDown() override
    {
        delete app;
    }

  private:
    void (*prepare)(App &);
    int argc = 1;
    char name[16] = "setup_test";
    char *argv[2] = {name, nullptr};
    App *app = nullptr;
};

// Runs `work`, which opens the FIFO at `path`; if it blocks there, a writer
// releases it, so the test fails instead of hanging.
void release_fifo(const QString &path);
template <class Work> auto beside_fifo(const QString &path, Work work)
{
    auto result = std::async(std::launch::async, work);
    if (result.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        ADD_FAILURE() << "blocked on the FIFO " << path.toStdString();
        release_fifo(path);
    }
    return result.get();
}
