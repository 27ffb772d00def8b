#pragma once

#include <functional>

#include <QString>

class ChatScreenState;

// Sending a message: the user's record goes into the current chat and is
// saved, then the exchange is tried in the mode the streaming setting picks
// and, when a streaming attempt fails, once more as one whole reply. A
// successful retry leaves streaming switched off; failures end as a notice
// in the chat.
namespace SendFlow {

// `done` runs when the run has ended, also when there was nothing to send.
void sendMessage(ChatScreenState &state, std::function<void()> done);
void executeWithFallback(ChatScreenState &state, const QString &text, std::function<void()> done,
                         const QString &chatId = {});

} // namespace SendFlow
