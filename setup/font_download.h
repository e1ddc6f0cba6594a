// Fetches the outline font the game program redraws its texts with.
#pragma once

#include <QString>
#include <QUrl>

inline constexpr char font_file_name[] = "MPLUSRounded1c-Bold.ttf";
inline constexpr char font_download_address[] =
    "https://raw.githubusercontent.com/google/fonts/main/ofl/mplusrounded1c/MPLUSRounded1c-Bold.ttf";

// Empty on success and when the font is already there.
QString download_font();
// The same from another address; the fixed one is download_font's.
QString download_font_from(const QUrl &address);
