/*
 * Ties each SetupSetting to its environment variable through one table indexed by the enum, which
 * the three readers use without a bounds check.
 */
#include "setup_settings.h"

constexpr SetupSettingRow setup_setting_rows[SETUP_SETTING_COUNT] = {
    {SETUP_INSTALL_DIR, "TOVASK_INSTALL_DIR",
     "the installation folder that receives `disc` and `fonts`, used as it stands even when empty (else the "
     "installer's own folder)."},
    {SETUP_FONT_URL, "TOVASK_FONT_URL", "an HTTPS address the font is fetched from instead of the fixed one."},
};

namespace {

constexpr bool rows_in_order()
{
    // A forgotten row is zero-filled, so its null name stops the build, even at index 0 where the
    // id would match; swapped rows fail on their ids.
    for (int i = 0; i < SETUP_SETTING_COUNT; i++)
        if (setup_setting_rows[i].id != i || !setup_setting_rows[i].name) return false;
    return true;
}
static_assert(rows_in_order(), "every setting has its row, at its id");

}  // namespace

bool setup_setting_set(SetupSetting s)
{
    return qEnvironmentVariableIsSet(setup_setting_rows[s].name);
}

QByteArray setup_setting_bytes(SetupSetting s)
{
    return qgetenv(setup_setting_rows[s].name);
}

QString setup_setting_text(SetupSetting s)
{
    return qEnvironmentVariable(setup_setting_rows[s].name);
}
