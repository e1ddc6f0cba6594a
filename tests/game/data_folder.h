// A temporary data folder (XDG_DATA_HOME) for tests of the settings files,
// with the listed variables unset while a test runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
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
    std::string read_data(const char *name) const
    {
        std::ifstream in(data_file(name));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};
