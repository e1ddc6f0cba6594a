// A temporary data folder (XDG_DATA_HOME) for tests of the settings files,
// with the listed variables unset while a test runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

class DataFolderTest : public ::testing::Test {
  protected:
    std::filesystem::path top;
    std::vector<const char *> vars;

    DataFolderTest(std::initializer_list<const char *> unset) : vars(unset) {}
    // Runs after the folder is set and before the test, and after the test.
    virtual void forget() = 0;

    void SetUp() override
    {
        char tmpl[] = "/tmp/tovask-data-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        top = tmpl;
        setenv("XDG_DATA_HOME", top.c_str(), 1);
        for (const char *v : vars) unsetenv(v);
        forget();
    }
    void TearDown() override
    {
        for (const char *v : vars) unsetenv(v);
        forget();
        unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(top);
    }
    std::filesystem::path data_file(const char *name) const
    {
        return top / "tovask" / name;
    }
    void write_data(const char *name, const std::string &text) const
    {
        std::filesystem::create_directories(top / "tovask");
        std::ofstream(data_file(name)) << text;
    }
    // A FIFO in place of a data file, with its read end held open (returned)
    // so that a writer that wrongly opened it would not block the test.
    int fifo_data(const char *name) const
    {
        std::filesystem::create_directories(top / "tovask");
        EXPECT_EQ(mkfifo(data_file(name).c_str(), 0644), 0);
        return open(data_file(name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    // What reached the FIFO of fifo_data; closes its read end.
    static std::string fifo_took(int fd)
    {
        char buf[64];
        ssize_t n = read(fd, buf, sizeof buf);
        close(fd);
        return n > 0 ? std::string(buf, (size_t)n) : std::string();
    }
    // The data folder's names, for spotting leftovers.
    std::vector<std::string> data_names() const
    {
        std::vector<std::string> v;
        for (auto &e : std::filesystem::directory_iterator(top / "tovask")) v.push_back(e.path().filename());
        return v;
    }
    std::string read_data(const char *name) const
    {
        std::ifstream in(data_file(name));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};
