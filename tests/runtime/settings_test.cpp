// The settings table: its readers, odd texts included, and README's list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "readme_settings.h"
#include "runtime/settings.h"

namespace {

// Sets (or, with nullptr, unsets) a variable for one case and restores it.
struct EnvCase {
    const char *name;
    std::string saved;
    bool had;
    EnvCase(Setting s, const char *text) : name(setting_rows[s].name)
    {
        const char *old = getenv(name);
        had = old != nullptr;
        if (had) saved = old;
        if (text) setenv(name, text, 1);
        else unsetenv(name);
    }
    ~EnvCase()
    {
        if (had) setenv(name, saved.c_str(), 1);
        else unsetenv(name);
    }
};

// What each kind makes of a text, as each variable read it before the table.
TEST(Settings, ReadersKeepEachVariablesParse)
{
    struct Case {
        Setting s;
        const char *text;  // nullptr: unset
        long number;
        bool on;
    } cases[] = {
        // Leading decimal number: "2x" counts, a word or an empty text is 0.
        {SETTING_GSTHREAD, nullptr, 1, true},
        {SETTING_GSTHREAD, "0", 0, false},
        {SETTING_GSTHREAD, "", 0, false},
        {SETTING_GSTHREAD, "no", 0, false},
        {SETTING_GSTHREAD, "2x", 2, true},
        {SETTING_PAD2, nullptr, 0, false},
        {SETTING_PAD2, " 1", 1, true},
        {SETTING_PRIMS, nullptr, -1, true},
        {SETTING_PRIMS, "", 0, false},
        {SETTING_PROF, nullptr, 0, false},
        {SETTING_PROF, "600", 600, true},
        {SETTING_WIDESCREEN, "yes", 0, false},
        // A whole number only; anything else is the default.
        {SETTING_AUDIO, nullptr, 1, true},
        {SETTING_AUDIO, "", 1, true},
        {SETTING_AUDIO, "0", 0, false},
        {SETTING_AUDIO, "00", 0, false},
        {SETTING_AUDIO, "0x", 1, true},
        {SETTING_AUDIO, "0 ", 1, true},
        {SETTING_SCALE, "4", 4, true},
        {SETTING_SCALE, "4k", 0, false},
        {SETTING_GPU_DEBUG, "-3", -3, true},
        // Unsigned: an empty text is the default only where the row says so.
        {SETTING_GSREC_FROM, nullptr, 9000, true},
        {SETTING_GSREC_FROM, "", 9000, true},
        {SETTING_GSREC_FROM, "12ab", 12, true},
        {SETTING_REPLAY_EVERY, nullptr, 10, true},
        {SETTING_REPLAY_EVERY, "", 0, false},
        {SETTING_VUREC_FROM, "100", 100, true},
        // Present: any text, empty too.
        {SETTING_SHOT_FULL, nullptr, 0, false},
        {SETTING_SHOT_FULL, "", 1, true},
        {SETTING_SHOT_FULL, "0", 1, true},
        // Text: there or not.
        {SETTING_GSREC, "", 0, false},
        {SETTING_REPLAY_SHOTS, "", 0, false},  // not the root folder
        {SETTING_GS, "sw", 1, true},
    };
    for (const Case &c : cases) {
        EnvCase env(c.s, c.text);
        SCOPED_TRACE(std::string(setting_rows[c.s].name) + "=" + (c.text ? "\"" + std::string(c.text) + "\"" : "(unset)"));
        EXPECT_EQ(setting_number(c.s), c.number);
        EXPECT_EQ(setting_on(c.s), c.on);
        EXPECT_EQ(setting_set(c.s), c.text && (*c.text || !setting_rows[c.s].empty_is_unset));
    }
    // Negative texts wrap as unsigned numbers did.
    EnvCase wrap(SETTING_GSREC_FRAMES, "-1");
    EXPECT_EQ((uint32_t)setting_unsigned(SETTING_GSREC_FRAMES), 0xFFFFFFFFu);
}

TEST(Settings, TextIsTheEnvironmentsOrNone)
{
    {
        EnvCase env(SETTING_MEMCARD, "/cards/one");
        EXPECT_STREQ(setting_text(SETTING_MEMCARD), "/cards/one");
    }
    {
        EnvCase env(SETTING_MEMCARD, "");
        EXPECT_EQ(setting_text(SETTING_MEMCARD), nullptr);
    }
    EnvCase env(SETTING_TRAINING, nullptr);
    EXPECT_EQ(setting_text(SETTING_TRAINING), nullptr);
    EXPECT_FALSE(setting_set(SETTING_TRAINING));
}

// README's bullets as the table gives them: consecutive rows with the same
// default and line share one bullet.
std::vector<std::string> table_bullets()
{
    std::vector<std::string> out;
    for (int i = 0; i < SETTING_COUNT;) {
        const SettingRow &r = setting_rows[i];
        std::string names;
        int j = i;
        for (; j < SETTING_COUNT; j++) {
            const SettingRow &n = setting_rows[j];
            bool same_default = (n.fallback == nullptr) == (r.fallback == nullptr) &&
                                (!r.fallback || std::string(n.fallback) == r.fallback);
            if (j > i && (!same_default || std::string(n.readme) != r.readme)) break;
            names += std::string(names.empty() ? "" : ", ") + "`" + n.name + "`";
        }
        std::string def = r.fallback ? std::string(" (default ") + r.fallback + ")" : "";
        out.push_back("- " + names + def + ": " + r.readme);
        i = j;
    }
    return out;
}

TEST(Settings, ReadmeListsTheTable)
{
    ReadmeSettings readme = readme_settings();
    ASSERT_TRUE(readme.found) << "README.md has no Settings section";
    std::vector<std::string> table = table_bullets();
    std::set<std::string> in_readme(readme.game.begin(), readme.game.end()), in_table(table.begin(), table.end());
    for (const std::string &b : table) EXPECT_TRUE(in_readme.count(b)) << "README lacks:\n" << b;
    for (const std::string &b : readme.game) EXPECT_TRUE(in_table.count(b)) << "the table lacks:\n" << b;
    EXPECT_EQ(readme.game, table) << "README's order differs from the table's";
}

TEST(Settings, NamesAreOneEach)
{
    std::set<std::string> names;
    for (const SettingRow &r : setting_rows) {
        EXPECT_EQ(std::string(r.name).rfind("TOVASK_", 0), 0u) << r.name;
        EXPECT_TRUE(names.insert(r.name).second) << r.name << " has two rows";
    }
}

}  // namespace
