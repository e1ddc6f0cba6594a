#include "setup_fixture.h"

#include "font_download.h"
#include "installer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

namespace {

// Answers every request on 127.0.0.1 with fixed bytes; a served connection is
// closed unless `keep_open` is set.
class HttpServer {
  public:
    explicit HttpServer(QByteArray answer, bool keep_open = false) : answer(std::move(answer))
    {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        QObject::connect(&server, &QTcpServer::newConnection, [this, keep_open] {
            QTcpSocket *socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, [this, socket, keep_open] {
                if (!socket->readAll().contains("\r\n\r\n") || served) return;
                served = true;
                socket->write(this->answer);
                if (!keep_open) socket->disconnectFromHost();
            });
        });
    }
    QUrl url() const
    {
        return QUrl(QString("http://127.0.0.1:%1/font.ttf").arg(server.serverPort()));
    }

    static QByteArray reply(const QByteArray &body, qint64 length)
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: font/ttf\r\nContent-Length: " + QByteArray::number(length) +
               "\r\nConnection: close\r\n\r\n" + body;
    }

    bool served = false;

  private:
    QTcpServer server;
    QByteArray answer;
};

const QByteArray font_body(150000, 'F');

class FontTest : public SetupTest {
  protected:
    QString font_path() const
    {
        return install_dir + "/fonts/MPLUSRounded1c-Bold.ttf";
    }
    QString notice_path() const
    {
        return install_dir + "/fonts/OFL.txt";
    }
    QString failure(const QString &why) const
    {
        return QString("The font could not be downloaded (%1): the texts keep the disc's font.").arg(why);
    }
};

TEST_F(FontTest, SavesTheFontAndItsNotice)
{
    HttpServer server(HttpServer::reply(font_body, font_body.size()));
    QDir().mkpath(install_dir + "/fonts");
    write_file(font_path(), {});  // an empty font is fetched again
    EXPECT_EQ(download_font_from(server.url()), QString());
    EXPECT_EQ(read_file(font_path()), font_body);
    const QStringList notice = QString::fromUtf8(read_file(notice_path())).split('\n');
    ASSERT_EQ(notice.size(), 5);
    EXPECT_TRUE(notice[0].startsWith("M PLUS Rounded 1c (MPLUSRounded1c-Bold.ttf), from https://"));
    EXPECT_TRUE(notice[1].startsWith("Copyright"));
    EXPECT_EQ(notice[2], "");
    EXPECT_TRUE(notice[3].startsWith("Licensed under the SIL Open Font License, Version 1.1: https://"));

    // With the licence beside the programs, the notice carries it whole.
    QFile::remove(font_path());
    QDir().mkpath(app_dir + "/licenses");
    write_file(app_dir + "/licenses/OFL-1.1.txt", "the licence text\nline two\n");
    HttpServer again(HttpServer::reply(font_body, font_body.size()));
    EXPECT_EQ(download_font_from(again.url()), QString());
    EXPECT_TRUE(read_file(notice_path()).endsWith("\n\nthe licence text\nline two\n"));
}

TEST_F(FontTest, PresentFontIsNotFetched)
{
    QDir().mkpath(install_dir + "/fonts");
    write_file(font_path(), "x");
    write_file(notice_path(), "old notice");
    HttpServer server(HttpServer::reply(font_body, font_body.size()));
    EXPECT_EQ(download_font_from(server.url()), QString());
    EXPECT_FALSE(server.served);
    EXPECT_EQ(read_file(font_path()), "x");
    EXPECT_EQ(read_file(notice_path()), "old notice");
}

TEST_F(FontTest, FailuresSaveNothing)
{
    const QByteArray short_page("<html>moved</html>");
    const struct {
        const char *name;
        QByteArray answer;
        bool keep_open;
        bool quit_early;
        QString message;
    } cases[] = {
        {"short page", HttpServer::reply(short_page, short_page.size()), false, false, failure("?")},
        {"HTTP error", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false, false, {}},
        {"body cut short", HttpServer::reply(font_body.left(120000), font_body.size()), false, false, {}},
        {"loop left early", HttpServer::reply(font_body.left(120000), font_body.size()), true, true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server(c.answer, c.keep_open);
        if (c.quit_early) QTimer::singleShot(300, [] { QCoreApplication::exit(0); });
        const QString message = download_font_from(server.url());
        if (c.quit_early) {
            // Let the application's own loop run and end once, which clears the quit.
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
            QCoreApplication::exec();
        }
        if (!c.message.isEmpty()) EXPECT_EQ(message, c.message);
        else
            EXPECT_TRUE(message.startsWith("The font could not be downloaded (") && !message.contains("(?)"))
                << message.toStdString();
        EXPECT_FALSE(QFile::exists(font_path()));
        EXPECT_FALSE(QFile::exists(notice_path()));
    }
}

TEST_F(FontTest, NoNetworkGivesTheSystemsReason)
{
    // Nothing listens on port 1 of the local host.
    const QString message = download_font_from(QUrl("https://127.0.0.1:1/font.ttf"));
    EXPECT_TRUE(message.startsWith("The font could not be downloaded (") && !message.contains("(?)"))
        << message.toStdString();
    EXPECT_FALSE(QFile::exists(install_dir + "/fonts"));
    portuguese = true;
    EXPECT_TRUE(download_font_from(QUrl("https://127.0.0.1:1/font.ttf")).startsWith("A fonte não pôde ser baixada ("));
}

TEST_F(FontTest, ASilentServerIsGivenUp)
{
    // The connection is taken (by the listen queue) and nothing is ever read
    // or answered: the handshake stalls.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    silent.pauseAccepting();
    const QUrl address(QString("https://127.0.0.1:%1/f.ttf").arg(silent.serverPort()));
    const QString message = download_font_from(address, 300);
    EXPECT_TRUE(message.startsWith("The font could not be downloaded (") && !message.contains("(?)"))
        << message.toStdString();
    EXPECT_FALSE(QFile::exists(font_path()));
    // A stalled plain server is given up too, after its headers.
    HttpServer stalled(HttpServer::reply(font_body.left(1000), font_body.size()), true);
    EXPECT_TRUE(download_font_from(stalled.url(), 300).startsWith("The font could not be downloaded ("));
    EXPECT_FALSE(QFile::exists(font_path()));
}

TEST_F(FontTest, AddressIsASetting)
{
    qunsetenv("TOVASK_FONT_URL");
    EXPECT_EQ(font_address(), QUrl(font_download_address));
    qputenv("TOVASK_FONT_URL", closed_font_address);
    EXPECT_EQ(font_address(), QUrl(closed_font_address));
    // Nothing listens there: the system's reason, not the real address's.
    const QString message = download_font();
    EXPECT_TRUE(message.startsWith("The font could not be downloaded (") && message.contains("Connection refused"))
        << message.toStdString();

    // Only an HTTPS address is taken.
    for (const char *bad : {"http://127.0.0.1:1/font.ttf", "not an address", "file:///etc/passwd"}) {
        SCOPED_TRACE(bad);
        qputenv("TOVASK_FONT_URL", bad);
        EXPECT_TRUE(font_address().isEmpty());
        EXPECT_EQ(download_font(), failure("TOVASK_FONT_URL is not an HTTPS address"));
    }
    // A font in place is not fetched, whatever the address.
    QDir().mkpath(install_dir + "/fonts");
    write_file(font_path(), "x");
    EXPECT_EQ(download_font(), QString());
}

TEST_F(FontTest, FontFolderNotWritable)
{
    install_dir = tmp("inst/file");
    write_file(install_dir, "not a folder");
    HttpServer server(HttpServer::reply(font_body, font_body.size()));
    EXPECT_EQ(download_font_from(server.url()), QString("Can't write into %1/fonts.").arg(install_dir));
}

}  // namespace
