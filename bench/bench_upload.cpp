// Uploads a large file (200 MB unless told) through the screen state's
// document upload to a loopback sink that counts and discards the body, and
// prints the time and the process's peak memory. The file is either read into
// memory first (what the upload does) or streamed from its path; each way runs
// in a process of its own so that the peak memory is its own.
//
//   bench_upload              both ways, one child process each
//   bench_upload memory|path [megabytes]
#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include "benchutil.h"
#include "conversation/documentupload.h"
#include "platform/filedialogs.h"
#include "support/statefixture.h"

namespace {

// Stands in for the user: opening a file yields the path set beforehand, and saving is answered as
// cancelled.
class PathDialogs final : public FileDialogs
{
public:
    void openFile(const QStringList &, PathCallback done) override
    {
        // Answers from the event loop, after openFile has returned, as a real dialog would. The
        // path is copied into the lambda, so the answer does not depend on this object.
        QTimer::singleShot(0, [path = path, done] { done(path); });
    }
    void saveFile(const QString &, const QString &, const QStringList &, PathCallback done) override
    {
        done(std::nullopt);
    }
    QString path;
};

// Reads one request per connection, keeps nothing of its body, and answers
// with a short JSON reply once Content-Length bytes have arrived.
class Sink : public QObject
{
public:
    Sink()
    {
        // Port 0 lets the system pick a free port, which port() then reports.
        _server.listen(QHostAddress::LocalHost, 0);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = _server.nextPendingConnection())
                serve(socket);
        });
    }
    quint16 port() const { return _server.serverPort(); }
    qint64 bodyBytes = 0;

private:
    void serve(QTcpSocket *socket)
    {
        // These two belong to one connection and live as long as its lambda. A negative
        // `remaining` means that the end of the header has not been seen yet.
        auto head = std::make_shared<QByteArray>();
        auto remaining = std::make_shared<qint64>(-1);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head, remaining] {
            QByteArray data = socket->readAll();
            if (*remaining < 0) {
                head->append(data);
                const qsizetype end = head->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                for (const QByteArray &line : head->left(end).split('\n')) {
                    // The name with its colon is 15 characters long; trimming also removes the
                    // carriage return that splitting at the line feed leaves behind.
                    if (line.toLower().startsWith("content-length:"))
                        *remaining = line.mid(15).trimmed().toLongLong();
                }
                // What follows the blank line in the same read is already body and has to be
                // counted, or the total would never be reached.
                data = head->mid(end + 4);
                head->clear();
            }
            bodyBytes += data.size();
            *remaining -= data.size();
            if (*remaining <= 0) {
                const QByteArray body = R"({"message":"received"})";
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                // Closes only after the pending reply has been written; the disconnected signal
                // then deletes the socket.
                socket->disconnectFromHost();
            }
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
    QTcpServer _server;
};

int runOne(bool readIntoMemory, qint64 megabytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.pdf"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1024 * 1024, 'x');
        for (qint64 i = 0; i < megabytes; ++i) {
            block[0] = char(i);
            file.write(block);
        }
    }

    Sink sink;
    PathDialogs dialogs;
    dialogs.path = path;
    StateFixture f;
    Platform p = f.platform();
    p.fileDialogs = &dialogs;
    f.state = std::make_unique<ChatScreenState>(p, StateFixture::deployment(), &f.l10n);
    ChatScreenState &state = *f.state;
    state.initialise();
    QEventLoop wait;
    QObject::connect(&state, &ChatScreenState::loadFinished, &wait, &QEventLoop::quit);
    if (!state.loaded())
        wait.exec();
    Settings s = state.settings();
    s.ragEnabled = true;
    s.ragHost = QStringLiteral("127.0.0.1");
    s.ragPort = sink.port();
    state.settingsModel()->set(s);
    state.documentUpload()->setReadIntoMemory(readIntoMemory);

    const long before = peakMemoryKiB();
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QObject::connect(state.documentUpload(), &DocumentUpload::ended, &loop, &QEventLoop::quit);
    state._uploadDocument();
    loop.exec();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    const QList<ChatMessage> &messages = state._currentSession()->messages;
    const bool ok = messages.size() == 2 && messages[1].content() == QStringLiteral("received");
    std::printf(
        "%-6s %lld MB: %s, %.0f ms (%.0f MB/s), body %lld bytes, peak memory %ld MiB (%ld MiB before the upload)\n",
        readIntoMemory ? "memory" : "path", static_cast<long long>(megabytes), ok ? "ok" : "FAILED", ms,
        double(megabytes) / (ms / 1000.0), static_cast<long long>(sink.bodyBytes), peakMemoryKiB() / 1024,
        before / 1024);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1) {
        const qint64 megabytes = args.size() > 2 ? args[2].toLongLong() : 200;
        // Any first argument other than "memory" selects the path way.
        return runOne(args[1] == QStringLiteral("memory"), megabytes);
    }
    int failures = 0;
    for (const QString &mode : {QStringLiteral("memory"), QStringLiteral("path")}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(app.applicationFilePath(), {mode});
        // -1 switches off the default time limit of 30 seconds, which a large upload could exceed.
        child.waitForFinished(-1);
        // Adds one per failed child, so the exit code is the number of ways that failed.
        failures += child.exitCode() != 0;
    }
    return failures;
}
