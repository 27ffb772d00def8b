#pragma once

#include <functional>
#include <optional>
#include <stdexcept>

#include <QMap>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include "platform/filedialogs.h"
#include "platform/urllauncher.h"

// A URL launcher that answers each launch mode as told, on the next turn of
// the event loop (or never), and records every call.
class FakeUrlLauncher final : public QObject, public UrlLauncher
{
public:
    enum class Answer { Opened, Refused, Raises, Throws, Silent };

    struct Call
    {
        QUrl url;
        Mode mode;
    };

    bool canOpen(const QUrl &url) const override { return url.isValid(); }

    void open(const QUrl &url, Mode mode, Callback done) override
    {
        calls.append({url, mode});
        const Answer answer = answers.value(mode, Answer::Refused);
        switch (answer) {
        case Answer::Silent: return;
        case Answer::Throws: throw std::runtime_error("launcher exploded");
        default: break;
        }
        QTimer::singleShot(0, this, [answer, done] {
            Result result;
            result.ok = answer == Answer::Opened;
            if (answer == Answer::Raises) {
                result.raised = true;
                result.errorType = QStringLiteral("PlatformException");
                result.errorText = QStringLiteral("no handler for this address");
            }
            done(result);
        });
    }

    QList<Mode> modes() const
    {
        QList<Mode> list;
        for (const Call &call : calls)
            list.append(call.mode);
        return list;
    }

    QMap<Mode, Answer> answers;
    QList<Call> calls;
};

// File dialogs that answer with a chosen path (or a cancel) on the next turn
// of the event loop and record what they were asked.
class FakeFileDialogs final : public QObject, public FileDialogs
{
public:
    struct SaveRequest
    {
        QString title;
        QString suggestedName;
        QStringList extensions;
    };

    void openFile(const QStringList &extensions, PathCallback done) override
    {
        openRequests.append(extensions);
        answerLater(std::move(done));
    }

    void saveFile(const QString &title, const QString &suggestedName, const QStringList &extensions,
                  PathCallback done) override
    {
        saveRequests.append({title, suggestedName, extensions});
        answerLater(std::move(done));
    }

    // The answer of every dialog: a path, or nothing for a cancel.
    std::optional<QString> answer;
    QList<QStringList> openRequests;
    QList<SaveRequest> saveRequests;

private:
    void answerLater(PathCallback done)
    {
        QTimer::singleShot(0, this, [this, done] { done(answer); });
    }
};
