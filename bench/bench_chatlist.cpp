// Chat list figures on a large history: 2,000 chats holding 40 MB of message
// text. Prints the time of building the drawer's list, of each keystroke of
// a search (filter plus the snippets of the rows a drawer shows), and of a
// history save on the UI thread.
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
constexpr qsizetype kTotalChars = 40 * 1000 * 1000;
constexpr int kShownRows = 15;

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
    const qsizetype perChat = kTotalChars / kChats;
    const qsizetype perMessage = perChat / 20;
    ChatSessionList chats;
    for (int i = 0; i < kChats; ++i) {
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
    for (int i = 0; i < kChats; i += 250)
        chats[i]->messages.last().appendContent(QStringLiteral(" zephyrine"));

    ChatListModel *model = state.chatList()->model();
    QElapsedTimer t;
    t.start();
    state.history()->replace(chats, chats.first()->id);
    const double open = ms(t);
    std::printf("chats: %d, message text: %lld chars (%.1f MB as UTF-8)\n", kChats, qlonglong(kTotalChars),
                double(ChatHistory::encode(chats).size()) / 1e6);
    std::printf("drawer list built (sort, no query): %.2f ms, rows %d\n", open, model->count());

    const auto type = [&](const QString &query, const char *label) {
        std::printf("%s\n", label);
        double worst = 0;
        double total = 0;
        for (qsizetype n = 1; n <= query.size(); ++n) {
            t.restart();
            state.searchController()->setText(query.left(n));
            for (int r = 0; r < std::min(kShownRows, model->count()); ++r)
                model->data(model->index(r), ChatListModel::SnippetRole);
            const double k = ms(t);
            worst = std::max(worst, k);
            total += k;
            std::printf("  \"%s\": %.2f ms, rows %d\n", qPrintable(query.left(n)), k, model->count());
        }
        std::printf("  per keystroke: mean %.2f ms, worst %.2f ms\n", total / double(query.size()), worst);
        state.searchController()->clear();
    };
    type(QStringLiteral("zephyrine"), "search, first (cold cache):");
    type(QStringLiteral("zephyrine"), "search, again (warm cache):");
    type(QStringLiteral("qwx"), "search with no hit (warm):");

    // The same filter without the cache, as the plain functions do it.
    t.restart();
    int hits = 0;
    for (const ChatSessionPtr &chat : chats)
        hits += ChatSearch::sessionMatchesQuery(*chat, QStringLiteral("qwx")) ? 1 : 0;
    std::printf("uncached filter for \"qwx\": %.2f ms (%d hits)\n", ms(t), hits);

    // A streamed reply grows one chat; the next keystroke relowers that one.
    chats[5]->messages.last().appendContent(QStringLiteral(" more streamed text"));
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
