#include "font_download.h"

#include "setup_settings.h"
#include "texts.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

#include <memory>

namespace {

constexpr qint64 smallest_font = 100000;

constexpr char font_source_folder[] = "https://github.com/google/fonts/tree/main/ofl/mplusrounded1c";
constexpr char font_rights[] = "Copyright 2021 The M+ FONTS Project Authors (https://github.com/coz-m/MPLUS_FONTS)";
constexpr char licence_address[] = "https://openfontlicense.org";

// The local loop of the download under way, if any.
QEventLoop *running_loop = nullptr;

QString fonts_dir()
{
    return install_dir + "/fonts";
}

QString font_path()
{
    return fonts_dir() + "/" + font_file_name;
}

bool font_present()
{
    return QFileInfo(font_path()).size() >= 1;
}

void write_notice(const QString &path)
{
    QFile notice(path);
    if (!notice.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    QByteArray text = QByteArray("M PLUS Rounded 1c (") + font_file_name + "), from " + font_source_folder + "\n";
    text += QByteArray(font_rights) + "\n\n";
    QFile licence(app_dir + "/licenses/OFL-1.1.txt");
    if (licence.open(QIODevice::ReadOnly)) text += licence.readAll();
    else text += QByteArray("Licensed under the SIL Open Font License, Version 1.1: ") + licence_address + "\n";
    notice.write(text);
}

}  // namespace

QUrl font_address()
{
    if (!setup_setting_set(SETUP_FONT_URL)) return QUrl(QString::fromLatin1(font_download_address));
    // The download stays one HTTPS request, whichever address it goes to.
    const QUrl address(setup_setting_text(SETUP_FONT_URL), QUrl::StrictMode);
    if (!address.isValid() || address.scheme() != QLatin1String("https") || address.host().isEmpty()) return {};
    return address;
}

QString download_font()
{
    if (font_present()) return {};
    const QUrl address = font_address();
    if (address.isEmpty()) return pick_text(texts::font_failed).arg(pick_text(texts::font_not_https));
    return download_font_from(address);
}

QString download_font_from(const QUrl &address, int stall_ms)
{
    if (font_present()) return {};

    QByteArray body;
    QString error;
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(address);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        // A server that takes the connection and never answers must not hold
        // the install for ever.
        request.setTransferTimeout(stall_ms);
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished()) {
            running_loop = &loop;
            loop.exec();
            running_loop = nullptr;
        }
        // The loop may also end early (the application quitting, the window
        // closing): then the body is incomplete and is not kept.
        if (!reply->isFinished()) reply->abort();
        if (reply->error() != QNetworkReply::NoError) {
            error = reply->errorString();
        } else {
            body = reply->readAll();
            // A connection closed early can still end without an error: the
            // announced length is what tells.
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() != body.size()) error = pick_text(texts::font_cut_short);
        }
    }

    if (!error.isEmpty() || body.size() < smallest_font)
        return pick_text(texts::font_failed).arg(error.isEmpty() ? QStringLiteral("?") : error);

    make_dirs(fonts_dir());
    QSaveFile font(font_path());
    if (!font.open(QIODevice::WriteOnly) || font.write(body) != body.size() || !font.commit())
        return pick_text(texts::cant_write).arg(fonts_dir());
    write_notice(fonts_dir() + "/OFL.txt");
    return {};
}

void stop_font_download()
{
    if (running_loop) running_loop->quit();
}
