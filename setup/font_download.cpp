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
#include <QTimer>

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

QString download_font_from(const QUrl &address, const FontDownloadLimits &limits)
{
    if (font_present()) return {};

    // Made on the first bytes, so a failed connection leaves no folder behind.
    std::unique_ptr<QSaveFile> font;
    qint64 received = 0;
    QString error;
    bool cant_write = false;
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(address);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        // A server that takes the connection and never answers must not hold
        // the install for ever.
        request.setTransferTimeout(limits.stall_ms);
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QNetworkReply *r = reply.get();
        // What arrives faster than it is written waits in the network layer, not here.
        r->setReadBufferSize(1024 * 1024);
        // Only the first reason counts: the abort that follows it reports one of its own.
        const auto give_up = [&error, r](const QString &why) {
            if (error.isEmpty()) error = why;
            r->abort();
        };
        const auto too_large = [&limits] {
            return pick_text(texts::font_too_large).arg(limits.max_bytes / (1024 * 1024));
        };
        QObject::connect(r, &QNetworkReply::metaDataChanged, r, [&, r] {
            const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > limits.max_bytes) give_up(too_large());
        });
        QObject::connect(r, &QNetworkReply::readyRead, r, [&, r] {
            if (!error.isEmpty() || cant_write) return;
            const QByteArray chunk = r->readAll();
            received += chunk.size();
            if (received > limits.max_bytes) return give_up(too_large());
            if (!font) {
                make_dirs(fonts_dir());
                font = std::make_unique<QSaveFile>(font_path());
                if (!font->open(QIODevice::WriteOnly)) cant_write = true;
            }
            if (cant_write || font->write(chunk) != chunk.size()) {
                cant_write = true;
                r->abort();
            }
        });
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, r,
                         [&] { give_up(pick_text(texts::font_too_slow).arg(limits.deadline_ms / 1000)); });
        QEventLoop loop;
        QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!r->isFinished()) {
            deadline.start(limits.deadline_ms);
            running_loop = &loop;
            loop.exec();
            running_loop = nullptr;
        }
        // The loop may also end early (the application quitting, the window
        // closing): then the body is incomplete and is not kept.
        if (!r->isFinished()) r->abort();
        if (error.isEmpty() && r->error() != QNetworkReply::NoError) error = r->errorString();
        if (error.isEmpty() && !cant_write) {
            // A connection closed early can still end without an error: the
            // announced length is what tells.
            const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() != received) error = pick_text(texts::font_cut_short);
        }
    }

    if (cant_write) return pick_text(texts::cant_write).arg(fonts_dir());
    if (!error.isEmpty() || received < smallest_font)
        return pick_text(texts::font_failed).arg(error.isEmpty() ? QStringLiteral("?") : error);
    if (!font->commit()) return pick_text(texts::cant_write).arg(fonts_dir());
    write_notice(fonts_dir() + "/OFL.txt");
    return {};
}

void stop_font_download()
{
    if (running_loop) running_loop->quit();
}
