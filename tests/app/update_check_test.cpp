// The update check against a loopback server driving the real HTTP client.
#include <QPushButton>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTest>
#include <QUrl>
#include <deque>

#include "app/application.h"
#include "app/mainform.h"
#include "http_test_server.h"
#include "support/temp_dir.h"
#include "support/wav_builder.h"

using namespace brevolt;
using namespace brevolt::app;

namespace {

// Folder picks are answered from `folders` in order and return false once the queue is empty; save
// dialogs are always declined; addresses opened and messages shown are recorded for the tests to
// compare.
class Dialogs final : public TDialogProvider {
 public:
  std::deque<QString> folders;
  QStringList messages;
  QStringList opened;
  bool PickFolder(const QString&, QString& directory) override {
    if (folders.empty()) return false;
    directory = folders.front();
    folders.pop_front();
    return true;
  }
  bool PickSaveFile(QString&) override { return false; }
  void OpenUrl(const QString& address) override { opened << address; }
  void ShowMessage(const QString& text) override { messages << text; }
};

// Every failure message is expected to start with this text, trailing blank included; a status
// other than 200 instead puts the same words, without the blank, on the button.
const QByteArray kPrefix = "Couldn't Get Version Info ";

}  // namespace

// Each test builds its own window with Start or by hand; cleanup destroys it, so no request or
// window carries over into the next test or data row.
class UpdateCheckTest : public QObject {
  Q_OBJECT

  Dialogs dialogs_;
  std::unique_ptr<Tmainform> form_;

  // An empty text means the check has put no result on the button: either it is still waiting or
  // it failed and showed a message.
  QString Button() {
    return form_->findChild<QPushButton*>("versionbutton")->text();
  }

  // Only the version address and the inspector vary; the inspector defaults to the real reader, so
  // a test can hook each file's inspection. The tests expect the check to begin once the form is
  // built, without show() or any other call.
  void Start(const QString& versionUrl,
             Tmainform::TInspector inspector = ReadAudioInfo) {
    form_ = std::make_unique<Tmainform>(
        dialogs_, Tmainform::TAddresses{"http://home.test/", versionUrl},
        std::move(inspector));
  }
  // Waits until the check has reported one way or the other.
  void AwaitOutcome() {
    // Success puts its text on the button and failure shows one message, so either condition ends
    // the wait; 10000 ms leaves room for the redirect chain and the timeout test.
    QTRY_VERIFY_WITH_TIMEOUT(
        !Button().isEmpty() || !dialogs_.messages.isEmpty(), 10000);
  }

 private slots:
  // A fresh Dialogs clears the queued folders and the recorded messages and addresses between
  // tests and rows.
  void init() { dialogs_ = Dialogs(); }
  void cleanup() { form_.reset(); }

  // Each row expects exactly one outcome: a button text, with the body compared against the
  // installed 2.1.1 (equal gives "latest", greater "newer", smaller or shorter "pre-release"), or
  // a message made of kPrefix and the error.
  void bodies_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("message");
    const QString latest = "The latest version is installed: 2.1.1";
    const QString pre = "A pre-release version is installed: 2.1.1";
    // `ok` rows expect no message; `fails` rows expect an empty button.
    const auto ok = [&](const char* name, QByteArray body, QString button,
                        QByteArray type = {}) {
      QTest::newRow(name) << body << type << button << QString();
    };
    const auto fails = [&](const char* name, QByteArray body, QString message,
                           QByteArray type = {}) {
      QTest::newRow(name) << body << type << QString()
                          << QString(kPrefix + message.toUtf8());
    };
    ok("version=2.1.1", "version=2.1.1", latest);
    ok("bare 2.1.1", "2.1.1", latest);
    ok("with a line break", "version=2.1.1\r\n", latest);
    ok("newer", "version=2.1.2", "Newer version available: 2.1.2");
    // The version is shown as sent: the CR LF stays in the button text, and with "version = 2.1.2"
    // the blank after "=" gives two spaces, yet both still compare as newer; a blank after the
    // digits (878) fails instead.
    ok("newer with CR LF", "version=2.1.2\r\n",
       "Newer version available: 2.1.2\r\n");
    ok("blanks round the =", "version = 2.1.2",
       "Newer version available:  2.1.2");
    ok("older", "version=2.1.0", pre);
    ok("two pieces", "2.1", pre);
    ok("four pieces", "2.1.1.0", "Newer version available: 2.1.1.0");
    // Only the text after the last "=" is read: here that is "2.1.1", while
    // "version=2.1.1\nnotes=x" (874) leaves "x", which fails as no integer.
    ok("the last = counts", "a=1\nversion=2.1.1", latest);
    // An empty body and an empty value after "=" both count as pre-release, not as errors.
    ok("empty body", "", pre);
    ok("ends in =", "version=", pre);
    // A UTF-8 byte-order mark before the digits is dropped.
    ok("byte-order mark",
       "\xEF\xBB\xBF"
       "2.1.1",
       latest);
    ok("latin-1", "version=2.1.1", latest, "text/plain; charset=ISO-8859-1");
    ok("utf-16 with its mark",
       QByteArray("\xFF\xFE"
                  "2\0.\0"
                  "1\0.\0"
                  "2\0",
                  12),
       "Newer version available: 2.1.2", "text/plain; charset=utf-16");
    // The declared charset picks the decoding, and its name is matched whatever its case.
    ok("UTF-8 named in capitals", "2.1.1", latest, "text/plain; charset=UTF-8");
    // Sets that Qt without ICU leaves to the system's converters.
    ok("Shift_JIS", "\x83\x6F\x81\x5B\x83\x57\x83\x87\x83\x93=2.1.1", latest,
       "text/plain; charset=Shift_JIS");
    ok("windows-1252", "version\x96\x80=2.1.2",
       "Newer version available: 2.1.2", "text/plain; charset=windows-1252");
    fails("a line after the version", "version=2.1.1\nnotes=x",
          "'x' is not a valid integer value for Integer type");
    fails("v2.1.1", "v2.1.1",
          "'v2' is not a valid integer value for Integer type");
    fails("blank after the digits", "2.1.1 ",
          "'1 ' is not a valid integer value for Integer type");
    // Bytes that do not decode in the declared charset, or in UTF-8 when none is declared, fail
    // with the system converter's message; this includes a character cut off at the end and a
    // UTF-16 body of 13 bytes, one too many for whole units.
    fails("invalid UTF-8", "2.1.\xFF",
          "No mapping for the Unicode character exists in the target "
          "multi-byte code page");
    fails("UTF-8 cut inside a character", "2.1.1\xC3",
          "No mapping for the Unicode character exists in the target "
          "multi-byte code page");
    fails("UTF-16 with a stray byte",
          QByteArray("\xFF\xFE"
                     "2\0.\0"
                     "1\0.\0"
                     "2\0"
                     "x",
                     13),
          "No mapping for the Unicode character exists in the target "
          "multi-byte code page",
          "text/plain; charset=utf-16");
    fails("Shift_JIS cut inside a character", "2.1.1\x82",
          "No mapping for the Unicode character exists in the target "
          "multi-byte code page",
          "text/plain; charset=Shift_JIS");
    // A charset no converter knows is an error naming it in quotes.
    fails("unknown charset", "2.1.1", "Unknown charset \"no-such-charset\"",
          "text/plain; charset=no-such-charset");
  }
  // A fresh loopback server answers the one path; the Content-Type line is sent only when the row
  // names a type, so the other rows exercise the default decoding.
  void bodies() {
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, button);
    QFETCH(QString, message);
    HttpTestServer server;
    const QByteArray type = contentType.isEmpty()
                                ? QByteArray()
                                : "Content-Type: " + contentType + "\r\n";
    server.Answer("/brevoltversion.txt",
                  HttpTestServer::Response("200 OK", body, type));
    Start(server.Url("/brevoltversion.txt"));
    AwaitOutcome();
    QCOMPARE(Button(), button);
    QCOMPARE(dialogs_.messages,
             message.isEmpty() ? QStringList() : QStringList{message});
  }

  // Any answer other than 200 is shown on the button, whatever Qt makes of
  // it, and however large its body.
  void statusOtherThan200_data() {
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<int>("bodySize");
    QTest::newRow("404") << QByteArray("404 Not Found") << QByteArray() << 5;
    QTest::newRow("500") << QByteArray("500 Internal Server Error")
                         << QByteArray() << 5;
    QTest::newRow("400") << QByteArray("400 Bad Request") << QByteArray() << 5;
    QTest::newRow("418") << QByteArray("418 I'm a teapot") << QByteArray() << 5;
    QTest::newRow("407") << QByteArray("407 Proxy Authentication Required")
                         << QByteArray("Proxy-Authenticate: Basic realm=x\r\n")
                         << 5;
    QTest::newRow("301 without Location")
        << QByteArray("301 Moved Permanently") << QByteArray() << 5;
    QTest::newRow("302 without Location")
        << QByteArray("302 Found") << QByteArray() << 0;
    // 70000 and 200000 bytes exceed the 65536-byte limit that fails a 200 answer, yet with these
    // statuses only the button text is expected: the status decides before the size.
    QTest::newRow("404 over the size limit")
        << QByteArray("404 Not Found") << QByteArray() << 70000;
    QTest::newRow("500 over the size limit")
        << QByteArray("500 Internal Server Error") << QByteArray() << 200000;
  }
  // Besides the outcome, the one request sent is checked: a GET over HTTP/1.1 carrying Qt's
  // default user agent.
  void statusOtherThan200() {
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, headers);
    QFETCH(int, bodySize);
    HttpTestServer server;
    server.Answer(
        "/brevoltversion.txt",
        HttpTestServer::Response(status, QByteArray(bodySize, '1'), headers));
    Start(server.Url("/brevoltversion.txt"));
    AwaitOutcome();
    QCOMPARE(Button(), QString("Couldn't Get Version Info"));
    QCOMPARE(dialogs_.messages, QStringList());
    // Exactly one request: a failed status is not retried.
    QCOMPARE(server.Requests().size(), 1);
    const QByteArray& request = server.Requests().front();
    QVERIFY(request.startsWith("GET /brevoltversion.txt HTTP/1.1\r\n"));
    QVERIFY(
        request.contains("User-Agent: Mozilla/5.0\r\n"));  // Qt's own default
  }

  // Five redirects are followed; a sixth ends the check with "Too many redirects".
  void redirects_data() {
    QTest::addColumn<int>("hops");
    QTest::addColumn<bool>("followed");
    QTest::newRow("five") << 5 << true;
    QTest::newRow("six") << 6 << false;
  }
  // Builds the chain /r0 to /r{hops}: for five hops, /r0 to /r4 redirect and /r5 answers, six
  // requests in all. Each redirect sets a cookie, and no request may carry one back.
  void redirects() {
    QFETCH(int, hops);
    QFETCH(bool, followed);
    HttpTestServer server;
    for (int i = 0; i < hops; ++i) {
      server.Answer(
          "/r" + QByteArray::number(i),
          HttpTestServer::Response("302 Found", "",
                                   "Location: /r" + QByteArray::number(i + 1) +
                                       "\r\nSet-Cookie: session=abc\r\n"));
    }
    server.Answer("/r" + QByteArray::number(hops),
                  HttpTestServer::Response("200 OK", "2.1.1"));
    Start(server.Url("/r0"));
    AwaitOutcome();
    if (followed) {
      QVERIFY2(dialogs_.messages.isEmpty(),
               qPrintable(dialogs_.messages.join('|')));
      QCOMPARE(Button(), QString("The latest version is installed: 2.1.1"));
      QCOMPARE(server.Requests().size(), hops + 1);
    } else {
      QCOMPARE(Button(), QString());
      QCOMPARE(dialogs_.messages, QStringList{kPrefix + "Too many redirects"});
    }
    for (const QByteArray& request : server.Requests()) {
      QVERIFY2(!request.toLower().contains("cookie:"), request.constData());
    }
  }

  // A compressed body is read once decompressed; one that cannot be
  // decompressed is an error of the transfer, not an empty body.
  void compressedBodies_data() {
    // A gzip-framed body the row expects to read as version 2.1.2.
    const QByteArray gzip(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x2b\x4b\x2d\x2a\xce\xcc\xcf"
        "\xb3\x35\xd2\x33"
        "\xd4\x33\x02\x00\xa9\x69\xb7\xf9\x0d\x00\x00\x00",
        33);
    // HTTP's deflate is a zlib stream: qCompress's output without its
    // four-byte length.
    const auto deflate = [](const QByteArray& plain) {
      return qCompress(plain).mid(4);
    };
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("message");
    QTest::newRow("gzip") << QByteArray("gzip") << gzip
                          << "Newer version available: 2.1.2" << QString();
    QTest::newRow("deflate")
        << QByteArray("deflate") << deflate("version=2.1.2")
        << "Newer version available: 2.1.2" << QString();
    // Declared gzip but sent plain: the failure must reach a message rather than be read as an
    // empty body, which would count as pre-release.
    QTest::newRow("gzip named, plain sent")
        << QByteArray("gzip") << QByteArray("version=2.1.1") << QString()
        << QString(kPrefix + "Decompression failed: ");
    // 64 << 20 = 67,108,864 bytes of '0' compress to a small body; the row expects a decompression
    // failure, not a body read as pre-release.
    QTest::newRow("deflate bomb")
        << QByteArray("deflate") << deflate(QByteArray(64 << 20, '0'))
        << QString() << QString(kPrefix + "Decompression failed: ");
  }
  void compressedBodies() {
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, body);
    QFETCH(QString, button);
    QFETCH(QString, message);
    HttpTestServer server;
    server.Answer(
        "/v", HttpTestServer::Response(
                  "200 OK", body, "Content-Encoding: " + encoding + "\r\n"));
    Start(server.Url("/v"));
    AwaitOutcome();
    QCOMPARE(Button(), button);
    QCOMPARE(dialogs_.messages,
             message.isEmpty() ? QStringList() : QStringList{message});
  }

  // 70000 bytes exceed the limit named in the message; the button stays empty.
  void bodyOverTheLimit() {
    HttpTestServer server;
    server.Answer("/v",
                  HttpTestServer::Response("200 OK", QByteArray(70000, '1')));
    Start(server.Url("/v"));
    AwaitOutcome();
    QCOMPARE(
        dialogs_.messages,
        QStringList{kPrefix + "The version file is larger than 65536 bytes"});
    QCOMPARE(Button(), QString());
  }

  // Port 0 lets the system pick a free port; the listener closes at the end of the block, so
  // nothing listens there and the connection is refused.
  void refusedConnection() {
    quint16 port = 0;
    {
      QTcpServer closed;
      QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
      port = closed.serverPort();
    }
    Start(QString("http://127.0.0.1:%1/brevoltversion.txt").arg(port));
    AwaitOutcome();
    QCOMPARE(dialogs_.messages.size(), 1);
    QVERIFY(
        dialogs_.messages.front().startsWith(kPrefix + "Connection refused"));
    QCOMPARE(Button(), QString());
  }

  void timeOut() {
    HttpTestServer server;
    server.Answer("/v", QByteArray());  // never answers
    // Built by hand to pass 300 as the third address value; the unanswered request is expected to
    // end as "Operation canceled" within the 10000 ms wait.
    form_ = std::make_unique<Tmainform>(
        dialogs_,
        Tmainform::TAddresses{"http://home.test/", server.Url("/v"), 300});
    AwaitOutcome();
    QCOMPARE(dialogs_.messages, QStringList{kPrefix + "Operation canceled"});
    QCOMPARE(Button(), QString());
  }

  // While no result is on the button, a click on it opens the home address.
  void homePageWhileWaiting() {
    HttpTestServer server;
    server.Answer("/v", QByteArray());  // never answers
    Start(server.Url("/v"));
    QTest::mouseClick(form_->findChild<QPushButton*>("versionbutton"),
                      Qt::LeftButton);
    QCOMPARE(dialogs_.opened, QStringList{"http://home.test/"});
  }

  // Once the request is in flight the server counts one open connection; destroying the form must
  // close it, and the 50 ms wait gives a late failure the chance to show a message, which must not
  // happen.
  void closingTheWindowAbortsTheRequest() {
    HttpTestServer server;
    server.Answer("/v", QByteArray());
    Start(server.Url("/v"));
    QTRY_COMPARE(server.OpenConnections(), 1);
    form_.reset();
    QTRY_COMPARE(server.OpenConnections(), 0);
    QTest::qWait(50);
    QVERIFY(dialogs_.messages.isEmpty());
  }

  // 40 files with 5 ms sleeps make the scan last at least 200 ms; answeredAt records the
  // inspection at which the button first had text. Above 1 means the answer was not there at the
  // first inspection, and at most 40 means it arrived while the scan was running.
  void completionDuringAScan() {
    test::TempDir dir;
    for (int i = 0; i < 40; ++i)
      dir.Write(std::to_string(i).append(".wav"), test::ValidWav());
    HttpTestServer server;
    server.Answer("/v", HttpTestServer::Response("200 OK", "2.1.2"));
    int inspected = 0;
    int answeredAt = -1;
    Start(server.Url("/v"),
          [&](TAudioInfo& info, const std::filesystem::path& path) {
            ++inspected;
            if (answeredAt < 0 && !Button().isEmpty()) answeredAt = inspected;
            QTest::qSleep(5);
            ReadAudioInfo(info, path);
          });
    // Answers the select-folder click that follows, so the scan runs over the 40 files.
    dialogs_.folders.push_back(QString::fromStdString(dir.path().string()));
    form_->show();
    QTest::mouseClick(form_->findChild<QPushButton*>("selectfolderbutton"),
                      Qt::LeftButton);
    QTest::mouseClick(form_->findChild<QPushButton*>("scanbutton"),
                      Qt::LeftButton);
    // The scan runs to its end inside the click, so all 40 inspections are counted by the time the
    // click returns.
    QCOMPARE(inspected, 40);  // the scan carried on
    QVERIFY2(answeredAt > 1 && answeredAt <= 40,
             qPrintable(QString::number(answeredAt)));
    QCOMPARE(Button(), QString("Newer version available: 2.1.2"));
  }

  void overHttps() {
    const QString cert = BREVOLT_TEST_TLS_DIR "/cert.pem";
    const QString key = BREVOLT_TEST_TLS_DIR "/key.pem";
    QFile certFile(cert);
    QFile keyFile(key);
    QVERIFY(certFile.open(QIODevice::ReadOnly) &&
            keyFile.open(QIODevice::ReadOnly));
    const QSslCertificate certificate(&certFile, QSsl::Pem);
    const QSslKey privateKey(&keyFile, QSsl::Rsa, QSsl::Pem);

    // Both ends are this system's TLS; where it cannot complete a handshake
    // with itself (Schannel under Wine 8) there is nothing to test.
    {
      HttpTestServer probe(certificate, privateKey);
      QSslSocket client;
      // Verification is off so the probe tests only whether this system's TLS can complete a
      // handshake with itself, not trust.
      client.setPeerVerifyMode(QSslSocket::VerifyNone);
      client.connectToHostEncrypted("127.0.0.1", QUrl(probe.Url("/")).port());
      QTRY_VERIFY_WITH_TIMEOUT(
          client.isEncrypted() ||
              client.state() == QAbstractSocket::UnconnectedState,
          10000);
      if (!client.isEncrypted()) {
        QSKIP(qPrintable("no TLS handshake on this system: " +
                         client.errorString()));
      }
    }

    HttpTestServer untrusted(certificate, privateKey);
    untrusted.Answer("/v", HttpTestServer::Response("200 OK", "2.1.1"));
    Start(untrusted.Url("/v", "https"));
    AwaitOutcome();
    QCOMPARE(Button(), QString());  // not trusted: the certificate is refused
    QCOMPARE(dialogs_.messages,
             QStringList{kPrefix + "SSL handshake failed: The certificate is "
                                   "self-signed, and untrusted"});
    // The first form is destroyed before dialogs_ is replaced, so its results cannot mix with the
    // trusted run's.
    form_.reset();
    dialogs_ = Dialogs();

    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    trusting.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    HttpTestServer server(certificate, privateKey);
    server.Answer("/v", HttpTestServer::Response("200 OK", "version=2.1.1"));
    Start(server.Url("/v", "https"));
    AwaitOutcome();
    // The saved configuration is restored before comparing, so a failing comparison does not leave
    // the self-signed certificate trusted for other tests.
    QSslConfiguration::setDefaultConfiguration(saved);
    QCOMPARE(Button(), QString("The latest version is installed: 2.1.1"));
  }
};

int main(int argc, char** argv) {
  TBrevoltApplication app(argc, argv);
  UpdateCheckTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "update_check_test.moc"
