// Chat list figures on a large history: 2,000 chats holding 40 MB of message
// text (bench_chatlist [chats] for another count, at 20,000 characters a
// chat). Prints the time of building the drawer's list, of each keystroke of
// a search (filter plus the snippets of the rows a drawer shows: the UI
// thread's CPU time until the rows show the query, and the time until then),
// and of a history save on the UI thread.
#include <ctime>

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QtTest>

#include "benchutil.h"
#include "chat/chatlistactions.h"
#include "chat/chatlistmodel.h"
#include "chat/chatsearch.h"
#include "support/statefixture.h"

namespace {

constexpr int kChats = 2000;
constexpr qsizetype kCharsPerChat = 20 * 1000;
constexpr int kShownRows = 15;

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Adds random words until `length` is reached, then cuts, so the last word may be partial. The
// longest word plus its space is 9 units, so the overshoot is at most 8 and the 16 spare units
// avoid a reallocation.
QString words(QRandomGenerator &rng, qsizetype length)
{
    static const QStringList vocabulary = {
        QStringLiteral("Velmok"),   QStringLiteral("answer"),  QStringLiteral("question"), QStringLiteral("the"),
        QStringLiteral("Model"),    QStringLiteral("server"),  QStringLiteral("stream"),   QStringLiteral("chat"),
        QStringLiteral("Straße"),   QStringLiteral("données"), QStringLiteral("код"),      QStringLiteral("İstanbul"),
        QStringLiteral("function"), QStringLiteral("return"),  QStringLiteral("value"),    QStringLiteral("\n")};
    QString text;
    text.reserve(length + 16);
    while (text.size() < length) {
        text += vocabulary.at(rng.bounded(int(vocabulary.size())));
        text += QLatin1Char(' ');
    }
    text.truncate(length);
    return text;
}

// Goes through nanoseconds to keep fractions: 1,250,000 ns gives 1.25, where elapsed() would give
// 1.
double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("TZ", "UTC");
    tzset();
    QCoreApplication app(argc, argv);

    StateFixture f;
    ChatScreenState &state = f.start();
    QRandomGenerator rng(42);
    const int kChatCount = argc > 1 ? std::max(1, atoi(argv[1])) : kChats;
    const qsizetype kTotalChars = kCharsPerChat * kChatCount;
    const qsizetype perChat = kCharsPerChat;
    const qsizetype perMessage = perChat / 20;
    ChatSessionList chats;
    for (int i = 0; i < kChatCount; ++i) {
        auto chat = std::make_shared<ChatSession>();
        chat->id = QString::number(1000 + i);
        chat->title = QStringLiteral("Chat %1 about things").arg(i);
        for (int m = 0; m < 20; ++m)
            chat->messages.append(
                ChatMessage(m % 2 ? QStringLiteral("model") : QStringLiteral("user"), words(rng, perMessage)));
        chat->createdAt = 1700000000000 + i;
        chat->updatedAt = chat->createdAt + rng.bounded(100000);
        chats.append(chat);
    }
    // A rare word in a few chats, late in their text.
    for (int i = 0; i < kChatCount; i += 250)
        chats[i]->messages.last().appendContent(QStringLiteral(" zephyrine"));

    ChatListModel *model = state.chatList()->model();
    QElapsedTimer t;
    t.start();
    state.history()->replace(chats, chats.first()->id);
    const double open = ms(t);
    std::printf("chats: %d, message text: %lld chars (%.1f MB as UTF-8)\n", kChatCount, qlonglong(kTotalChars),
                double(ChatHistory::encode(chats).size()) / 1e6);
    std::printf("drawer list built (sort, no query): %.2f ms, rows %d\n", open, model->count());

    const auto type = [&](const QString &query, const char *label) {
        std::printf("%s\n", label);
        double worst = 0;
        double total = 0;
        for (qsizetype n = 1; n <= query.size(); ++n) {
            t.restart();
            const double cpu = threadCpuMs();
            state.searchController()->setText(query.left(n));
            const double asked = ms(t);
            if (!QTest::qWaitFor([model] { return !model->filtering(); }, 600000))
                qFatal("the search did not end");
            for (int r = 0; r < std::min(kShownRows, model->count()); ++r)
                model->data(model->index(r), ChatListModel::SnippetRole);
            const double k = threadCpuMs() - cpu;
            worst = std::max(worst, k);
            total += k;
            std::printf("  \"%s\": UI thread %.2f ms (%.2f ms in the keystroke itself), shown after %.2f ms, rows %d\n",
                        qPrintable(query.left(n)), k, asked, ms(t), model->count());
        }
        std::printf("  per keystroke, UI thread: mean %.2f ms, worst %.2f ms\n", total / double(query.size()), worst);
        state.searchController()->clear();
    };
    // The signatures are made on their own thread once the chats are in.
    QSignalSpy prepared(model, &ChatListModel::searchPreparedChanged);
    model->prepareSearch();
    if (!prepared.wait(600000))
        qFatal("the search was not prepared");
    type(QStringLiteral("zephyrine"), "search, first (signatures made ahead):");
    type(QStringLiteral("zephyrine"), "search, again (warm cache):");
    type(QStringLiteral("qwx"), "search with no hit (warm):");

    // The same filter without the cache, as the plain functions do it.
    t.restart();
    int hits = 0;
    for (const ChatSessionPtr &chat : chats)
        hits += ChatSearch::sessionMatchesQuery(*chat, QStringLiteral("qwx")) ? 1 : 0;
    std::printf("uncached filter for \"qwx\": %.2f ms (%d hits)\n", ms(t), hits);

    // A message added to one chat; the next keystroke signs that one again.
    state.history()->append(chats[5], ChatMessage(QStringLiteral("model"), QStringLiteral("more streamed text")));
    t.restart();
    state.searchController()->setText(QStringLiteral("streamed"));
    std::printf("keystroke after one chat changed: %.2f ms, rows %d\n", ms(t), model->count());
    state.searchController()->clear();

    t.restart();
    state._saveHistory();
    std::printf("_saveHistory on the UI thread: %.2f ms\n", ms(t));
    std::printf("peak memory: %ld MiB\n", peakMemoryKiB() / 1024);
    return 0;
}
