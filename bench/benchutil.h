#pragma once

#include <string>

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QString>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

// Peak resident memory of this process in KiB (VmHWM), 0 when unknown.
inline long peakMemoryKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

// One server-sent event carrying `piece` as the reply's next text.
inline QByteArray sseEvent(const std::string &piece)
{
    const nlohmann::ordered_json chunk = {{"choices", {{{"index", 0}, {"delta", {{"content", piece}}}}}}};
    return "data: " + QByteArray::fromStdString(chunk.dump()) + "\n\n";
}

// About 1 MB of reply text in `events` events, ended by "[DONE]": prose
// paragraphs and code blocks, each piece a line of code or a sentence.
// `textSize` gets the reply's length in UTF-16 code units.
inline QByteArray burstStream(int events, qsizetype *textSize)
{
    QByteArray out;
    *textSize = 0;
    for (int i = 0; i < events; ++i) {
        std::string piece;
        switch (i % 200) {
        case 0: piece = "\n\n```cpp\n"; break;
        case 120: piece = "```\n\n"; break;
        default:
            if (i % 200 < 120)
                piece = "    total += weights[" + std::to_string(i) + "] * compute(value, step);\n";
            else if (i % 20 == 0)
                piece = "\n\nA new paragraph about step " + std::to_string(i) + " begins here. ";
            else
                piece = "Some prose about step " + std::to_string(i) + ", explained with a few more words. ";
        }
        *textSize += QString::fromStdString(piece).size();
        out += sseEvent(piece);
    }
    out += "data: [DONE]\n\n";
    return out;
}

// The floor: milliseconds for a raw socket to send a request to the server
// on `port` and read its reply until the server closes the connection.
inline double rawReadMs(quint16 port, qint64 *bytes)
{
    QElapsedTimer timer;
    timer.start();
    QTcpSocket socket;
    *bytes = 0;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { *bytes += socket.readAll().size(); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.waitForConnected();
    socket.write("POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
    // A plain event loop: QTest::qWaitFor sleeps between its checks.
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    if (socket.state() != QAbstractSocket::UnconnectedState)
        loop.exec();
    return double(timer.nsecsElapsed()) / 1e6;
}
