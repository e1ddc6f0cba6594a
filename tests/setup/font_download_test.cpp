#include "setup_fixture.h"

#include "font_download.h"
#include "installer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>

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
                // A request counts once the blank line that ends its headers has come. `served`
                // then blocks later ones, and tests read it to learn whether a fetch took place.
                if (!socket->readAll().contains("\r\n\r\n") || served) return;
                served = true;
                socket->write(this->answer);
                // disconnectFromHost() still sends what is queued before it closes. With
                // `keep_open`, a client that was promised more bytes is left waiting instead.
                if (!keep_open) socket->disconnectFromHost();
            });
        });
    }
    QUrl url() const
    {
        return QUrl(QString("http://127.0.0.1:%1/font.ttf").arg(server.serverPort()));
    }

    // `length` is given apart from the body so that a test can announce more than it sends, such
    // as 150000 with 120000 bytes behind it.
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

// Serves HTTPS on 127.0.0.1 with a certificate made for the test, which only
// this test process trusts; `serve` answers each request.
class HttpsServer {
  public:
    using Serve = std::function<void(QSslSocket *)>;
    // SETUP_TEST_CERT holds a path without its ending. The object changes the process-wide TLS
    // defaults while it lives, so it must exist before the download starts.
    explicit HttpsServer(Serve serve) : serve(std::move(serve))
    {
        const QString base = QString::fromLocal8Bit(qgetenv("SETUP_TEST_CERT"));
        QFile crt(base + ".crt"), key(base + ".key");
        EXPECT_TRUE(crt.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) << base.toStdString();
        const QSslCertificate cert(crt.readAll());
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(cert);
        config.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
        server.setSslConfiguration(config);
        QSslConfiguration client = QSslConfiguration::defaultConfiguration();
        // Without this certificate among the client's authorities, the download would end in a
        // handshake error and never reach the answer under test.
        client.addCaCertificate(cert);
        QSslConfiguration::setDefaultConfiguration(client);
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        // QSslServer queues a socket after its handshake, so this signal is the one to use: at
        // newConnection there may be nothing to take yet.
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [this] {
            auto *socket = static_cast<QSslSocket *>(server.nextPendingConnection());
            // The headers may come in several reads, so they are gathered per connection until the
            // blank line shows. The buffer is freed with its socket.
            auto *request = new QByteArray;
            QObject::connect(socket, &QObject::destroyed, [request] { delete request; });
            QObject::connect(socket, &QSslSocket::readyRead, [this, socket, request] {
                *request += socket->readAll();
                if (!request->contains("\r\n\r\n") || served) return;
                served = true;
                this->serve(socket);
            });
        });
    }
    ~HttpsServer()
    {
        // `original` was taken before the constructor's body changed the defaults; putting it back
        // keeps this certificate out of later tests.
        QSslConfiguration::setDefaultConfiguration(original);
    }
    QUrl url() const
    {
        return QUrl(QString("https://127.0.0.1:%1/font.ttf").arg(server.serverPort()));
    }
    bool served = false;

  private:
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslServer server;
    Serve serve;
};

// A chunked body of `total` bytes or more, sent as fast as the client takes it.
void send_chunked(QSslSocket *socket, qint64 total)
{
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: font/ttf\r\nTransfer-Encoding: chunked\r\n\r\n");
    // Shared because `more` is copied into the connection and lives on after this function
    // returns. It counts body bytes, and -1 marks the end as sent.
    auto sent = std::make_shared<qint64>(0);
    auto more = [socket, sent, total] {
        // Fills the queue to about 256 KB, counting plain and encrypted bytes, then waits for the
        // client. Without the bound, all 40 MB would be queued in memory at once.
        while (socket->encryptedBytesToWrite() + socket->bytesToWrite() < 256 * 1024 && *sent >= 0) {
            if (*sent >= total) {
                socket->write("0\r\n\r\n");
                socket->disconnectFromHost();
                *sent = -1;
                return;
            }
            // Chunk lengths are hexadecimal: 10000 is 65536, the number of bytes that follow. A
            // total of 40 << 20 takes 640 such chunks.
            socket->write("10000\r\n" + QByteArray(65536, 'F') + "\r\n");
            *sent += 65536;
        }
    };
    QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, more);
    more();
}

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
    // A single byte counts as a font in place, whereas the empty file in the test above did not.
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
        // Empty where the wording of the reason can vary; then only the start is checked, and that
        // a reason is given. The short page arrives whole with status 200, so there is no network
        // error to name and the reason is "?".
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
        // exit() ends the event loops running in this thread, including the one the download waits
        // in. By then 120000 of 150000 bytes are sent and the connection is held open, so the
        // download is still under way.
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
    // The first limit is how long the other side may stay silent, in milliseconds; the rest take
    // their default values.
    const QString message = download_font_from(address, {300});
    EXPECT_TRUE(message.startsWith("The font could not be downloaded (") && !message.contains("(?)"))
        << message.toStdString();
    EXPECT_FALSE(QFile::exists(font_path()));
    // A stalled plain server is given up too, after its headers.
    HttpServer stalled(HttpServer::reply(font_body.left(1000), font_body.size()), true);
    // 1000 of the 150000 announced bytes arrive and then nothing, so the silence limit has to hold
    // during the body as well.
    EXPECT_TRUE(download_font_from(stalled.url(), {300}).startsWith("The font could not be downloaded ("));
    EXPECT_FALSE(QFile::exists(font_path()));
}

TEST_F(FontTest, HostileHttpsServersAreGivenUp)
{
    const QString fonts = install_dir + "/fonts";
    const FontDownloadLimits small{20000, 60000, 1024 * 1024};
    // Hidden files are listed too, so a partial file under a temporary name would be seen. A
    // missing folder lists as empty and passes.
    auto nothing_left = [&] {
        EXPECT_FALSE(QFile::exists(font_path()));
        EXPECT_TRUE(QDir(fonts).entryList(QDir::Files | QDir::Hidden).isEmpty())
            << QDir(fonts).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    };
    {
        SCOPED_TRACE("an endless body");  // 40 MB stands in for it
        // A chunked body announces no length, so the cap has to be applied to the bytes as they
        // arrive.
        HttpsServer server([](QSslSocket *s) { send_chunked(s, 40 << 20); });
        EXPECT_EQ(download_font_from(server.url(), small), failure("the file is larger than 1 MB"));
        nothing_left();
    }
    {
        SCOPED_TRACE("an announced length past the cap");
        HttpsServer server([](QSslSocket *s) {
            // The 150000 bytes sent are below the cap of 1048576; only the announced 104857600 is
            // above it, so the refusal must come from the header.
            s->write(HttpServer::reply(font_body, 100 << 20));
            s->disconnectFromHost();
        });
        EXPECT_EQ(download_font_from(server.url(), small), failure("the file is larger than 1 MB"));
        nothing_left();
    }
    {
        SCOPED_TRACE("a byte every 50 ms");  // for 30 s at most
        HttpsServer server([](QSslSocket *s) {
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n");
            auto *drip = new QTimer(s);
            auto count = std::make_shared<int>(0);
            // The steady bytes keep the 20 s silence limit from running out, so it takes the limit
            // on the whole time to stop this.
            QObject::connect(drip, &QTimer::timeout, s, [s, drip, count] {
                s->write("F");
                if (++*count == 600) drip->stop(), s->disconnectFromHost();
            });
            drip->start(50);
        });
        EXPECT_EQ(download_font_from(server.url(), {20000, 1000, 1024 * 1024}), failure("it took more than 1 s"));
        nothing_left();
    }
    {
        SCOPED_TRACE("a whole font");  // under its own name only once complete
        // Both start at the value that fails, so the test can't pass if the timer below never
        // looks.
        bool named_early = true, on_disk_early = false;
        HttpsServer server([&](QSslSocket *s) {
            s->write(HttpServer::reply(font_body.left(100000), font_body.size()));
            // The rest once the first part is on disk (or after 10 s).
            auto *poll = new QTimer(s);
            auto polls = std::make_shared<int>(0);
            QObject::connect(poll, &QTimer::timeout, s, [&, s, poll, polls] {
                on_disk_early = QDir(fonts).exists();
                if (!on_disk_early && ++*polls < 500) return;
                poll->stop();
                // Looked at while 50000 bytes are still missing: a partial file under the final
                // name would later pass for a font in place.
                named_early = QFile::exists(font_path());
                s->write(font_body.mid(100000));
                s->disconnectFromHost();
            });
            poll->start(20);
        });
        EXPECT_EQ(download_font_from(server.url(), small), QString());
        EXPECT_EQ(read_file(font_path()), font_body);
        EXPECT_FALSE(named_early);
        EXPECT_TRUE(on_disk_early);  // the body goes to its file as it comes, not into memory
        EXPECT_EQ(QDir(fonts).entryList(QDir::Files).join(' '), "MPLUSRounded1c-Bold.ttf OFL.txt");
    }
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
        // An empty address is how a refused setting is reported, and download_font() turns it into
        // the message below. Plain HTTP is refused here although download_font_from() takes it.
        EXPECT_TRUE(font_address().isEmpty());
        EXPECT_EQ(download_font(), failure("TOVASK_FONT_URL is not an HTTPS address"));
    }
    // A font in place is not fetched, whatever the address.
    QDir().mkpath(install_dir + "/fonts");
    write_file(font_path(), "x");
    // The variable still holds the last bad address, so success shows that the font is looked for
    // before the address is judged.
    EXPECT_EQ(download_font(), QString());
}

TEST_F(FontTest, FontFolderNotWritable)
{
    // The installation folder is itself a file, so no fonts folder can be made in it, however good
    // the server's answer.
    install_dir = tmp("inst/file");
    write_file(install_dir, "not a folder");
    HttpServer server(HttpServer::reply(font_body, font_body.size()));
    EXPECT_EQ(download_font_from(server.url()), QString("Can't write into %1/fonts.").arg(install_dir));
}

}  // namespace
