// Fetches the outline font the game program redraws its texts with.
#pragma once

#include <QString>
#include <QUrl>

inline constexpr char font_file_name[] = "MPLUSRounded1c-Bold.ttf";
inline constexpr char font_download_address[] =
    "https://raw.githubusercontent.com/google/fonts/main/ofl/mplusrounded1c/MPLUSRounded1c-Bold.ttf";

// font_download_address, unless TOVASK_FONT_URL names another (a mirror, or
// a closed port in tests); empty when that is not an HTTPS address.
QUrl font_address();
// Empty on success and when the font is already there; from font_address().
QString download_font();
// How long the download may go without a byte arriving, connecting included,
// before it fails as with no network.
inline constexpr int font_stall_ms = 20000;

// The same from the given address.
QString download_font_from(const QUrl &address, int stall_ms = font_stall_ms);
// Ends a download under way (the window closing): it fails and saves nothing.
// Main thread, like the download.
void stop_font_download();
