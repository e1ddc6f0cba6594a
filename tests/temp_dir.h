// A folder of its own under /tmp for a test, removed with all it holds when
// the test is done with it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

struct TempDir {
    std::string path;  // empty when none could be made
    explicit TempDir(const char *prefix)
    {
        std::string t = "/tmp/" + std::string(prefix) + "-XXXXXX";
        if (mkdtemp(t.data())) path = t;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};
