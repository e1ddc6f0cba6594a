// The installer's settings table against README's list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readme_settings.h"
#include "setup_settings.h"

TEST(SetupSettings, ReadmeListsTheTable)
{
    ReadmeSettings readme = readme_settings();
    ASSERT_TRUE(readme.found) << "README.md has no Settings section";
    std::vector<std::string> table;
    // Each row is rebuilt as the README line it must match, so a difference in name, text, order
    // or number of rows fails the comparison.
    for (const SetupSettingRow &r : setup_setting_rows) table.push_back(std::string("- `") + r.name + "`: " + r.readme);
    EXPECT_EQ(readme.installer, table);
}
