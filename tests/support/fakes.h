#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/debuglog.h"
#include "platform/securestore.h"
#include "platform/systeminfo.h"

// Test doubles of the platform services. The preference store is never faked:
// tests use the real SQLite store in a temporary folder.

class FakeClock final : public Clock
{
public:
    qint64 nowMs() const override { return now; }
    qint64 now = 1700000000000;
};

class FakeSystemInfo final : public SystemInfo
{
public:
    QString localeLanguage() const override { return language; }
    bool prefersDark() const override { return dark; }
    void setDark(bool value)
    {
        dark = value;
        emit prefersDarkChanged();
    }
    QString language = QStringLiteral("en");
    bool dark = false;
};

class FakeClipboard final : public Clipboard
{
public:
    QString text() const override { return content; }
    void setText(const QString &text) override { content = text; }
    void setSelectionText(const QString &text) override { selection = text; }
    QString content;
    QString selection;
};

// A secure store in memory that answers asynchronously (on the next event
// loop turn), can be made to fail, never to answer at all, or to hold its
// answers until released.
class MemorySecureStore final : public QObject, public SecureStore
{
public:
    enum class Mode { Working, Failing, Silent };

    void read(const QString &name, ReadCallback done) override
    {
        ++reads;
        answer([this, name, done] {
            ReadResult r;
            r.ok = mode == Mode::Working;
            if (r.ok && entries.contains(name))
                r.value = entries.value(name);
            if (!r.ok)
                r.error = QStringLiteral("secure store unavailable");
            done(r);
        });
    }
    void write(const QString &name, const QString &value, WriteCallback done) override
    {
        ++writes;
        answer([this, name, value, done] {
            if (mode == Mode::Working)
                entries.insert(name, value);
            done(mode == Mode::Working, mode == Mode::Working ? QString() : QStringLiteral("unavailable"));
        });
    }
    void remove(const QString &name, WriteCallback done) override
    {
        ++removes;
        answer([this, name, done] {
            if (mode == Mode::Working)
                entries.remove(name);
            done(mode == Mode::Working, mode == Mode::Working ? QString() : QStringLiteral("unavailable"));
        });
    }

    // Answers wait until release() (a keyring slow to answer).
    void hold() { _holding = true; }
    void release()
    {
        _holding = false;
        const QList<std::function<void()>> held = std::exchange(_held, {});
        for (const auto &f : held)
            QTimer::singleShot(0, this, f);
    }
    bool holding() const { return !_held.isEmpty(); }

    Mode mode = Mode::Working;
    QHash<QString, QString> entries;
    int reads = 0;
    int writes = 0;
    int removes = 0;

private:
    void answer(std::function<void()> f)
    {
        if (mode == Mode::Silent)
            return;
        if (_holding) {
            _held.append(std::move(f));
            return;
        }
        QTimer::singleShot(0, this, std::move(f));
    }

    bool _holding = false;
    QList<std::function<void()>> _held;
};

// Captures the debug log for the lifetime of the object.
class CapturingLog final : public DebugLog
{
public:
    CapturingLog() { DebugLog::install(this); }
    ~CapturingLog() override { DebugLog::install(nullptr); }
    void write(const QString &line) override { lines.append(line); }
    bool contains(const QString &text) const
    {
        for (const QString &line : lines) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
    QStringList lines;
};
