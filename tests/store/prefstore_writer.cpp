// Writes large values into a preference store as fast as it can, printing
// "done N" after each write has been committed, until it is killed. With a
// third argument "history", the values are chats saved by the history model
// on its store thread: one chat titled "gen:N" holding the value.
#include <cstdio>
#include <functional>

#include <QCoreApplication>
#include <QString>

#include "platform/clock.h"
#include "platform/sqlitepreferencestore.h"
#include "store/historymodel.h"

// A value that tells by itself whether it is whole: generation at both ends
// and a body derived from it.
QString valueFor(int generation, int size)
{
    const QString head = QStringLiteral("gen:%1:").arg(generation);
    QString body;
    body.reserve(size);
    for (int i = 0; body.size() < size; ++i)
        body.append(QChar(u'a' + (generation + i) % 26));
    return head + body + QStringLiteral(":end:%1").arg(generation);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    SqlitePreferenceStore store(QString::fromLocal8Bit(argv[1]));
    const int size = QString::fromLocal8Bit(argv[2]).toInt();
    if (!store.open())
        return 3;
    if (argc > 3 && QByteArray(argv[3]) == "history") {
        SystemClock clock;
        HistoryModel history(store, clock);
        int generation = 0;
        std::function<void()> next = [&] {
            ++generation;
            auto chat = ChatSession::create(generation, QStringLiteral("gen:%1").arg(generation));
            chat->messages.append(ChatMessage(QStringLiteral("user"), valueFor(generation, size)));
            history.replace({chat}, chat->id);
            history.save([&, written = generation] {
                std::printf("done %d\n", written);
                std::fflush(stdout);
                next();
            });
        };
        next();
        return app.exec();
    }
    for (int generation = 1;; ++generation) {
        if (!store.setString(QStringLiteral("chat_sessions"), valueFor(generation, size))
            || !store.setInt(QStringLiteral("generation"), generation))
            return 4;
        std::printf("done %d\n", generation);
        std::fflush(stdout);
    }
}
