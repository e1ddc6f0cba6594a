// The desktop entry that starts the game program from the application menu.
#pragma once

#include <QString>

QString desktop_entry_path();

// The entry for `program` run in `folder`; empty when either holds a control
// character, which no escape can carry safely.
QString desktop_entry_text(const QString &program, const QString &folder);

void write_shortcut();
