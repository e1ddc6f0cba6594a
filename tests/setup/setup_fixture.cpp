/*
 * Finds the test files through environment variables and gives each test fresh folders and
 * settings, which TearDown removes again along with whatever the test left inside.
 */
#include "setup_fixture.h"

#include "installer.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace {

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

}  // namespace

QString test_image(const char *name)
{
    return env("SETUP_IMAGES") + "/" + name;
}

QString sample_disc()
{
    return env("SETUP_SAMPLE_DISC");
}

QString europe_elf()
{
    return env("SETUP_EUROPE_ELF");
}

QString japan_elf()
{
    return env("SETUP_JAPAN_ELF");
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    // A failed open is recorded but does not stop the caller, which then gets an empty array.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

void write_file(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
}

void release_fifo(const QString &path)
{
    // Without O_NONBLOCK this open would itself block if no reader were waiting; with it, the call
    // fails instead. A brief writer is enough to let a blocked reader's open return.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
}

void SetupTest::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    for (const char *sub : {"inst", "app", "data", "home"}) QDir(dir.path()).mkdir(sub);
    install_dir = tmp("inst");
    app_dir = tmp("app");
    portuguese = false;
    qputenv("XDG_DATA_HOME", tmp("data").toUtf8());
    qputenv("HOME", tmp("home").toUtf8());
    qunsetenv("APPIMAGE");
    qputenv("TOVASK_FONT_URL", closed_font_address);
}

void SetupTest::TearDown()
{
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(dir.path()).toStdString(), ignored);
}
