// Name matching and the data and cache folders.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/platform.h"

namespace {

TEST(Wildcard, Table)
{
    // The pattern must cover the whole name: "?AVE" matches the first four letters of "SAVE1" and
    // fails on the "1" left over. Letter case counts, and a star may stand for no characters at
    // all.
    struct Case {
        const char *pattern, *name;
        int match;
    } cases[] = {
        {"SAVE*", "SAVE01", 1},
        {"?AVE", "SAVE1", 0},
        {"", "", 1},
        {"", "A", 0},
        {"*", "", 1},
        {"**A", "BA", 1},
        {"A*B*C", "AxxBC", 1},
        {"A*B*C", "AxxCB", 0},
        {"save*", "SAVE01", 0},
        {"S?V?", "SAVE", 1},
        {"*.ico", "icon.sys", 0},
    };
    for (auto &k : cases) EXPECT_EQ(wildcard_match(k.pattern, k.name), k.match) << k.pattern << " " << k.name;
}

// Gives each test a new temporary folder. The environment belongs to the whole process, so SetUp
// clears both XDG variables in case an earlier test or the caller left them set.
struct Folders : ::testing::Test {
    std::string tmp;
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char t[] = "/tmp/tovask-folders-XXXXXX";
        tmp = mkdtemp(t);
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CACHE_HOME");
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + tmp + "'";
        (void)system(cmd.c_str());
    }
};

bool is_dir(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST_F(Folders, UnderHomeAndXdg)
{
    setenv("HOME", tmp.c_str(), 1);
    char buf[PATH_MAX];
    ASSERT_EQ(data_dir(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), tmp + "/.local/share/tovask");
    EXPECT_TRUE(is_dir(buf));  // missing parents are created too
    ASSERT_EQ(cache_dir(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), tmp + "/.cache");
    EXPECT_FALSE(is_dir(buf));  // the cache folder is not created here

    // The two variables are used differently: the data folder gets "/tovask" appended, giving
    // tmp/xdg/tovask, while the cache folder is the variable's value as it stands.
    setenv("XDG_DATA_HOME", (tmp + "/xdg").c_str(), 1);
    setenv("XDG_CACHE_HOME", (tmp + "/cache").c_str(), 1);
    ASSERT_EQ(data_dir(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), tmp + "/xdg/tovask");
    ASSERT_EQ(cache_dir(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), tmp + "/cache");
    setenv("XDG_DATA_HOME", "", 1);  // empty counts as unset
    ASSERT_EQ(data_dir(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), tmp + "/.local/share/tovask");
}

TEST_F(Folders, WithoutHomeTheAccountsHomeIsUsedNotTmp)
{
    const char *old = getenv("HOME");
    // Copied before unsetenv, which may invalidate the pointer from getenv. Afterwards the pointer
    // only tells whether there was a value to restore.
    std::string saved = old ? old : "";
    unsetenv("HOME");
    struct passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    char buf[PATH_MAX];
    ASSERT_EQ(cache_dir(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), std::string(pw->pw_dir) + "/.cache");
    if (old) setenv("HOME", saved.c_str(), 1);
}

TEST(Platform, ExeDirIsThisProgramsFolder)
{
    char buf[PATH_MAX];
    ASSERT_EQ(exe_dir(buf, sizeof buf), 0);
    // Holds only while the test binary is built under a path containing tests/runtime.
    EXPECT_NE(std::string(buf).find("tests/runtime"), std::string::npos);
}

TEST(Platform, AlignedAllocationRoundsUp)
{
    // 100 is not a multiple of 64, which a plain aligned_alloc may refuse; the next multiple is
    // 128. The checks cover the pointer and its alignment, not the size.
    void *p = mem_aligned_alloc(64, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % 64, 0u);
    mem_free(p);
}

}  // namespace
