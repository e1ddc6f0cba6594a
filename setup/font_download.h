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
// What a font server may do before the download is given up.
struct FontDownloadLimits {
    // Without a byte arriving, connecting included: fails as with no network.
    int stall_ms = 20000;
    // For the whole download, however the bytes trickle in.
    int deadline_ms = 300000;
    // The font is a few MB; a longer body is no font.
    qint64 max_bytes = 32 * 1024 * 1024;
};

// The same from the given address. The body goes to a temporary file beside
// the font, which takes the font's name only once complete.
QString download_font_from(const QUrl &address, const FontDownloadLimits &limits = {});
// Ends a download under way (the window closing): it fails and saves nothing.
// Main thread, like the download.
void stop_font_download();
