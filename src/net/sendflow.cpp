#include "sendflow.h"

#include <memory>

#include <QPointer>

#include "app/chatscreenstate.h"
#include "localization/l10n.h"
#include "platform/debuglog.h"
#include "net/linereader.h"
#include "text/whitespace.h"

namespace SendFlow {

namespace {

// The steps that end every run, whatever happened before: the indicator
// goes away and the reply or the notice is stored.
void finishRun(const QPointer<ChatScreenState> &state, const std::function<void()> &done)
{
    if (!state) {
        if (done)
            done();
        return;
    }
    if (state->isLoading())
        state->setLoading(false);
    state->_saveHistory(done);
}

void appendNotice(ChatScreenState &state, const QString &text)
{
    state.appendMessage(state._currentSession(), ChatMessage(QStringLiteral("model"), text));
}

} // namespace

void sendMessage(ChatScreenState &state, std::function<void()> done)
{
    const QString text = trimWhiteSpace(state.inputController()->text());
    if (text.isEmpty()) {
        if (done)
            done();
        return;
    }
    ChatSessionPtr chat = state._currentSession();
    bool first = true;
    for (const ChatMessage &message : std::as_const(chat->messages)) {
        if (message.isUser()) {
            first = false;
            break;
        }
    }
    state.appendMessage(chat, ChatMessage(QStringLiteral("user"), text));
    if (first)
        state.history()->rename(chat, state._titleFromMessages(chat->messages));
    state.setLoading(true);
    state.inputController()->clear();
    state._scrollToBottom(true);

    QPointer<ChatScreenState> guard(&state);
    // The user's message is stored before anything goes to the network. The
    // reply belongs to this chat even if another is shown by then.
    state._saveHistory([guard, text, done, chatId = chat->id] {
        if (guard)
            guard->_executeNetworkRequestWithFallback(text, done, chatId);
        else if (done)
            done();
    });
}

void executeWithFallback(ChatScreenState &state, const QString &text, std::function<void()> done,
                         const QString &chatId)
{
    QPointer<ChatScreenState> guard(&state);
    DebugLog::line(QStringLiteral("Attempt #1. Streaming mode: ")
                   + (state.streamingEnabled() ? QStringLiteral("true") : QStringLiteral("false")));
    state._sendHttpRequest(text, state.streamingEnabled(), [guard, text, done, chatId](bool ok, int, const QString &error) {
        if (ok || !guard) {
            finishRun(guard, done);
            return;
        }
        ChatScreenState &s = *guard;
        DebugLog::line(QStringLiteral("First attempt failed: ") + error);
        if (!s.streamingEnabled()) {
            s.setLoading(false);
            appendNotice(s, s.l10n()->trP(QStringLiteral("network_error"), {{QStringLiteral("e"), error}}));
            s._scrollToBottom(false);
            finishRun(guard, done);
            return;
        }
        Settings settings = s.settings();
        settings.streamingEnabled = false;
        s.setSettings(settings);
        s.setLoading(true);
        s._saveSettings([guard, text, done, chatId](bool saved, const QString &) {
            if (!saved || !guard) {
                finishRun(guard, done);
                return;
            }
            DebugLog::line(QStringLiteral("Attempt #2. Auto-switching to STATIC mode..."));
            guard->_sendHttpRequest(text, false, [guard, done](bool ok2, int, const QString &error2) {
                if (ok2 || !guard) {
                    finishRun(guard, done);
                    return;
                }
                ChatScreenState &s2 = *guard;
                DebugLog::line(QStringLiteral("The second attempt also failed: ") + error2);
                Settings restored = s2.settings();
                restored.streamingEnabled = true;
                s2.setSettings(restored);
                s2.setLoading(false);
                appendNotice(s2, s2.l10n()->tr(QStringLiteral("server_conn_error")));
                s2._saveSettings([guard, done](bool, const QString &) {
                    if (guard)
                        guard->_scrollToBottom(false);
                    finishRun(guard, done);
                });
            }, chatId);
        });
    }, chatId);
}

} // namespace SendFlow
