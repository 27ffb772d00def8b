#pragma once

#include <functional>

class HistoryModel;
class L10n;
class NetworkClient;

// What the sending of messages and the uploads work with: the chats, the way
// to the servers, the language of their notices, and storing the chats (`done`
// runs once they are written).
struct ChatAccess
{
    HistoryModel &history;
    NetworkClient &network;
    const L10n &l10n;
    std::function<void(std::function<void()> done)> save;
};
