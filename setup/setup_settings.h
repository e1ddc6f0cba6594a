// The installer's settings: each TOVASK_* environment variable it reads, one
// row each in setup_settings.cpp (name, its line in README's Settings list).
// Nothing else in the installer reads them; the game program has a table of
// its own, as the two programs share no code.
#pragma once

#include <QByteArray>
#include <QString>

enum SetupSetting : int { SETUP_INSTALL_DIR, SETUP_FONT_URL, SETUP_SETTING_COUNT };

struct SetupSettingRow {
    SetupSetting id;  // the row's own index
    const char *name;
    const char *readme;  // its line in README's Settings list, after the name
};
extern const SetupSettingRow setup_setting_rows[SETUP_SETTING_COUNT];

// Whether the variable is set (an empty text counts).
bool setup_setting_set(SetupSetting s);
// Its bytes as the environment holds them; empty when unset.
QByteArray setup_setting_bytes(SetupSetting s);
// Its text decoded as the locale decodes the environment; empty when unset.
QString setup_setting_text(SetupSetting s);
