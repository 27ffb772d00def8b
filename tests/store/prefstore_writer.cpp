// Writes large values into a preference store as fast as it can, printing
// "done N" after each write has been committed, until it is killed. With a
// third argument "history", the values are chats saved by the history model
// on its store thread: one chat titled "gen:N" holding the value. With
// "journal", the history model loads the stored chats and saves each step of
// the journal script in turn, folding its journal once it holds the second
// argument's bytes.
#include <cstdio>
#include <functional>

#include <QCoreApplication>
#include <QString>

#include "platform/clock.h"
#include "platform/sqlitepreferencestore.h"
#include "store/historymodel.h"
#include "journalscript.h"

namespace {

class StepClock final : public Clock
{
public:
    qint64 nowMs() const override { return now; }
    qint64 now = 0;
};

// The script's changes made through the history model.
struct ThroughModel
{
    HistoryModel &history;

    ChatSessionList chats() const { return history.sessions(); }
    QString currentId() const { return history.currentId(); }
    void append(const ChatSessionPtr &chat, const ChatMessage &message) { history.append(chat, message); }
    void grow(const ChatSessionPtr &chat, int index, const QString &piece) { history.grow(chat, index, piece); }
    void rename(const ChatSessionPtr &chat, const QString &title) { history.rename(chat, title); }
    void replace(const ChatSessionList &chats, const QString &id) { history.replace(chats, id); }
    void setCurrent(const QString &id) { history.setCurrent(id); }
};

int runScript(PreferenceStore &store, qsizetype foldAfter)
{
    StepClock clock;
    HistoryModel history(store, clock);
    history.setFoldAfter(foldAfter, 8);
    ThroughModel changes{history};
    int generation = 0;
    std::function<void()> next = [&] {
        ++generation;
        JournalScript::step(changes, generation);
        clock.now = JournalScript::stampOf(generation);
        history.save([&, written = generation] {
            std::printf("done %d\n", written);
            std::fflush(stdout);
            next();
        });
    };
    history.read(QStringLiteral("New chat"), [&](const HistoryStore::Loaded &loaded) {
        if (loaded.readError || loaded.madeNewChat) {
            std::printf("no stored chats\n");
            std::fflush(stdout);
            QCoreApplication::exit(5);
            return;
        }
        history.apply(loaded);
        next();
    });
    return QCoreApplication::exec();
}

} // namespace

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
    if (argc > 3 && QByteArray(argv[3]) == "journal")
        return runScript(store, size);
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
