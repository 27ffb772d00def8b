// A stand-in for the chat and upload servers, for running Velmok on a
// developer's machine: a first message gets a real streamed reply that shows
// code, math, a link and an image, without any real server or account.
//
//   velmok-demopeer [--chat-port 7869] [--upload-port 7870] [--piece-delay 15]
//                   [--slow-head 0] [--refuse-stream] [--fail] [--stream-close]
//   velmok-demopeer --seed-profile
//
// Then set the server host in Velmok to 127.0.0.1 (--seed-profile does that
// in the profile that $XDG_DATA_HOME names, when it has no server yet).
// Ctrl+C stops it.
#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include "platform/sqlitepreferencestore.h"
#include "demopeer.h"

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

void printError(const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

bool readNumber(const QCommandLineParser &parser, const QString &name, int min, int max, int *out)
{
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < min || value > max) {
        printError(QStringLiteral("--%1 needs a whole number from %2 to %3.").arg(name).arg(min).arg(max));
        return false;
    }
    *out = value;
    return true;
}

#ifdef Q_OS_UNIX
// A signal handler may do almost nothing; it writes one byte to a socket the
// event loop watches, and the loop does the actual stopping.
int signalSockets[2] = {-1, -1};

extern "C" void onStopSignal(int)
{
    const char byte = 1;
    if (::write(signalSockets[1], &byte, 1) < 0) {
        // Nothing can be done here; a full socket already holds a stop request.
    }
}

bool watchStopSignals(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalSockets) != 0)
        return false;
    for (const int fd : signalSockets)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(signalSockets[1], F_SETFL, ::fcntl(signalSockets[1], F_GETFL) | O_NONBLOCK);

    auto *notifier = new QSocketNotifier(signalSockets[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, notifier] {
        char byte = 0;
        if (::read(signalSockets[0], &byte, 1) < 0) {
            // A spurious wake-up; stopping anyway is what the signal asked for.
        }
        notifier->setEnabled(false);
        app.quit();
    });

    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0)
        return false;
    // A reader of stdout that went away must not end the program mid-reply.
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}
#endif

// Points a profile without a configured server at this peer. A profile that
// names a server already is left as it is.
int seedProfile()
{
    SqlitePreferenceStore prefs(SqlitePreferenceStore::defaultPath());
    if (!prefs.open()) {
        printError(QStringLiteral("Cannot open %1: %2").arg(prefs.path(), prefs.lastError()));
        return 1;
    }
    if (prefs.getString(QStringLiteral("host")).has_value())
        return 0;
    const QString local = QStringLiteral("127.0.0.1");
    if (!prefs.setString(QStringLiteral("rag_host"), local) || !prefs.setString(QStringLiteral("host"), local)) {
        printError(QStringLiteral("Cannot write %1: %2").arg(prefs.path(), prefs.lastError()));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmok-demopeer"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Answers Velmok's chat and upload requests on 127.0.0.1 with demo replies.\n"
                       "A message containing code, math, image or link gets that kind of reply; "
                       "anything else gets an overview of all of them."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("chat-port"), QStringLiteral("Port of the chat endpoint (0: any free port)."),
                      QStringLiteral("port"), QStringLiteral("7869")});
    parser.addOption({QStringLiteral("upload-port"), QStringLiteral("Port of the upload endpoint (0: any free port)."),
                      QStringLiteral("port"), QStringLiteral("7870")});
    parser.addOption({QStringLiteral("piece-delay"), QStringLiteral("Milliseconds between streamed pieces."),
                      QStringLiteral("ms"), QStringLiteral("15")});
    parser.addOption({QStringLiteral("slow-head"), QStringLiteral("Milliseconds to wait before each response head."),
                      QStringLiteral("ms"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("refuse-stream"),
                      QStringLiteral("Answer 400 to streamed requests, so the client falls back to a whole reply.")});
    parser.addOption({QStringLiteral("fail"), QStringLiteral("Answer 500 to every request.")});
    parser.addOption({QStringLiteral("stream-close"),
                      QStringLiteral("End streamed replies by closing the connection instead of chunked framing.")});
    parser.addOption({QStringLiteral("seed-profile"),
                      QStringLiteral("Point the Velmok profile in $XDG_DATA_HOME at this peer when it names no "
                                     "server yet, then exit.")});
    parser.process(app);
    if (parser.isSet(QStringLiteral("seed-profile")))
        return seedProfile();

    PeerOptions options;
    int chatPort = 0;
    int uploadPort = 0;
    if (!readNumber(parser, QStringLiteral("chat-port"), 0, 65535, &chatPort)
        || !readNumber(parser, QStringLiteral("upload-port"), 0, 65535, &uploadPort)
        || !readNumber(parser, QStringLiteral("piece-delay"), 0, 60000, &options.pieceDelayMs)
        || !readNumber(parser, QStringLiteral("slow-head"), 0, 600000, &options.slowHeadMs))
        return 2;
    if (chatPort != 0 && chatPort == uploadPort) {
        printError(QStringLiteral("The chat and upload ports must differ."));
        return 2;
    }
    options.chatPort = quint16(chatPort);
    options.uploadPort = quint16(uploadPort);
    options.refuseStream = parser.isSet(QStringLiteral("refuse-stream"));
    options.fail = parser.isSet(QStringLiteral("fail"));
    options.streamClose = parser.isSet(QStringLiteral("stream-close"));

#ifdef Q_OS_UNIX
    if (!watchStopSignals(app)) {
        printError(QStringLiteral("Cannot watch for SIGINT and SIGTERM."));
        return 1;
    }
#endif

    int exitCode = 0;
    {
        DemoPeer peer(options);
        QString error;
        if (!peer.listen(&error)) {
            printError(error);
            return 1;
        }
        QStringList switches;
        switches << QStringLiteral("piece delay %1 ms").arg(options.pieceDelayMs)
                 << QStringLiteral("slow head %1 ms").arg(options.slowHeadMs);
        if (options.refuseStream)
            switches << QStringLiteral("refusing streams");
        if (options.fail)
            switches << QStringLiteral("failing every request");
        if (options.streamClose)
            switches << QStringLiteral("streams end with a close");
        printLine(QStringLiteral("Velmok demo peer (%1)").arg(switches.join(QStringLiteral(", "))));
        printLine(QStringLiteral("  chat:   http://127.0.0.1:%1/v1/chat/completions").arg(peer.chatPort()));
        printLine(QStringLiteral("  upload: http://127.0.0.1:%1/upload-document/").arg(peer.uploadPort()));
        printLine(QStringLiteral("Set the server host in Velmok to 127.0.0.1. Ctrl+C stops the demo peer."));
        exitCode = app.exec();
    }
    printLine(QStringLiteral("Demo peer stopped."));
    return exitCode;
}
