// libFuzzer target for the history reader: any stored text either reads or
// is refused with an exception (never a crash, however deep it nests), and
// what reads writes back to a text that reads again to the same chats.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include <QByteArray>

#include "fuzzsupport.h"
#include "store/chatsession.h"

namespace {

bool same(const ChatSessionList &a, const ChatSessionList &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i]->id != b[i]->id || a[i]->title != b[i]->title || a[i]->createdAt != b[i]->createdAt
            || a[i]->updatedAt != b[i]->updatedAt || !(a[i]->messages == b[i]->messages))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    ChatSessionList chats;
    try {
        chats = ChatHistory::decode(text, 1700000000000);
    } catch (const std::exception &) {
        return 0;
    }
    const QByteArray written = ChatHistory::encode(chats);
    ChatSessionList again;
    try {
        again = ChatHistory::decode(written, 1);
    } catch (const std::exception &) {
        check(false);
    }
    check(same(chats, again));
    check(ChatHistory::encode(again) == written);
    try {
        ChatHistory::decodeMessages(text);
    } catch (const std::exception &) {
    }
    return 0;
}
