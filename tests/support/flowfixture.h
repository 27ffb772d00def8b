#pragma once

#include <memory>
#include <optional>

#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "chat/messagelistmodel.h"
#include "conversation/sendflow.h"
#include "localization/l10n.h"
#include "net/networkclient.h"
#include "net/requestbuilder.h"
#include "platform/sqlitepreferencestore.h"
#include "store/historymodel.h"
#include "store/settingsmodel.h"
#include "store/storestatus.h"
#include "support/fakes.h"
#include "text/textcontroller.h"
#include "text/whitespace.h"

// The send flow on its own collaborators: the history model and the
// settings on the real SQLite store in a temporary folder, a network client,
// fake clock, system and secure store, the message field and a message list
// that follows the history. Its members carry the names the tests reach them
// by; the message field sends as the Send button does.
struct FlowFixture
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("velmok/preferences.db"));
    SqlitePreferenceStore prefs{path};
    MemorySecureStore secure;
    FakeClock clock;
    FakeSystemInfo system;
    L10n l10n{nullptr};
    DeploymentSettings deploy{QStringLiteral("velmok.example"), QString(),
                              QStringLiteral("https://account.velmok.example/"),
                              QStringLiteral("https://velmok.example/")};
    StoreStatus status{path};
    SettingsModel settingsModel{{prefs, secure, &system, deploy, l10n, &status}};
    HistoryModel historyModel{prefs, clock, &status};
    MessageListModel messages{historyModel, l10n};
    NetworkClient network;
    TextController input;
    std::unique_ptr<SendFlow> flow;
    // The waiting indicator as the flow sets it.
    bool waiting = false;
    // Stands in for the window's next frame; unset, a frame comes every
    // 16 ms.
    std::function<void(std::function<void()>)> afterFrame;

    // Reads the stored chats and settings as the start does, then builds
    // the flow.
    void start()
    {
        std::optional<HistoryStore::Loaded> loaded;
        historyModel.read(newChatTitle(), [&loaded](HistoryStore::Loaded read) { loaded = std::move(read); });
        std::optional<std::optional<QString>> token;
        settingsModel.readToken([&token](std::optional<QString> read) { token = std::move(read); });
        if (!QTest::qWaitFor([&] { return loaded && token; }, 5000))
            qFatal("the load did not finish");
        settingsModel.load(*token);
        historyModel.apply(*loaded);
        messages.showCurrent();
        const ChatAccess chats{historyModel, network, l10n, [this](std::function<void()> done) {
                                   historyModel.saveIfReadable(newChatTitle(), std::move(done));
                               }};
        flow = std::make_unique<SendFlow>(SendFlow::Collaborators{
            chats,
            [this] {
                const Settings &s = settingsModel.values();
                return ChatServer{{s.host, s.port, RequestBuilder::chatPath(), s.accessToken, deploy.defaultHost},
                                  s.modelName,
                                  s.streamingEnabled};
            },
            [this](bool on, std::function<void(bool)> done) { settingsModel.setStreaming(on, std::move(done)); },
            [this](std::function<void()> done) {
                if (afterFrame)
                    afterFrame(std::move(done));
                else
                    QTimer::singleShot(ExchangeLimits::kFirstFrameMs, std::move(done));
            }});
        QObject::connect(flow.get(), &SendFlow::waitingChanged, [this](bool on) { waiting = on; });
        QObject::connect(flow.get(), &SendFlow::replyGrew, [this] { waiting = false; });
    }

    // Ends the runs still going while what they were given exists.
    ~FlowFixture() { flow.reset(); }

    QString newChatTitle() const { return l10n.tr(QStringLiteral("new_chat")); }

    MessageListModel *messageModel() { return &messages; }
    HistoryModel *history() { return &historyModel; }
    SendFlow *sendFlow() { return flow.get(); }
    TextController *inputController() { return &input; }
    const ExchangeLimits &exchangeLimits() const { return network.limits(); }
    void setExchangeLimits(const ExchangeLimits &limits) { network.setLimits(limits); }
    const Settings &settings() const { return settingsModel.values(); }
    void setSettings(const Settings &s) { settingsModel.set(s); }
    bool streamingEnabled() const { return settingsModel.streamingEnabled(); }
    bool isLoading() const { return waiting; }
    ChatSessionPtr _currentSession() { return historyModel.current(newChatTitle()); }
    const QList<ChatMessage> &_messages() { return _currentSession()->messages; }
    void addSession(const ChatSessionPtr &chat) { historyModel.add(chat); }
    void showSession(const QString &id) { historyModel.setCurrent(id); }

    // The field's text, trimmed, goes into the current chat; a blank one
    // stays in the field.
    void _sendMessage()
    {
        const QString text = trimWhiteSpace(input.text());
        if (text.isEmpty())
            return;
        input.clear();
        flow->sendMessage(text, _currentSession());
    }

    // A second store on the same file, to look at what was written once the
    // saves asked for so far have been.
    SqlitePreferenceStore reopen()
    {
        historyModel.waitForWrites();
        return SqlitePreferenceStore(path);
    }
};
