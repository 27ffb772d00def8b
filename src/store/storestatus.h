#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

// Whether the preference store is working, for the user to be told when it
// is not. The history and the settings report how each of their reads and
// writes went; while one of them keeps failing, a notice is up (once: a
// dismissed notice comes back only after the store has worked again and
// failed anew), and retryWanted asks, every retry interval, for the saves to
// be tried again. The first success of every part that failed clears it.
class StoreStatus : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")

    Q_PROPERTY(Problem problem READ problem NOTIFY changed)
    Q_PROPERTY(bool noticeShown READ noticeShown NOTIFY changed)
    Q_PROPERTY(QString path READ path CONSTANT)

public:
    // The worst of what fails, most severe last.
    enum class Problem { None, CannotWrite, CannotRead, CannotOpen };
    Q_ENUM(Problem)

    // What reports: each part's last outcome counts.
    enum class Part { HistoryRead, HistoryWrite, SettingsRead, SettingsWrite };

    static constexpr int kRetryIntervalMs = 15000;

    explicit StoreStatus(const QString &path, QObject *parent = nullptr);

    void failed(Part part, Problem problem);
    void succeeded(Part part);

    Problem problem() const;
    bool failing(Part part) const { return _problems[int(part)] != Problem::None; }
    bool noticeShown() const { return _noticeShown; }
    QString path() const { return _path; }
    // The user closed the notice; the failure itself stays known.
    Q_INVOKABLE void dismiss();

    // Tests shorten the wait between retries.
    void setRetryInterval(int ms) { _retry.setInterval(ms); }

signals:
    void changed();
    // Saves that failed (or were held back by a failed read) should be tried
    // again.
    void retryWanted();

private:
    void set(Part part, Problem problem);

    QString _path;
    Problem _problems[4] = {Problem::None, Problem::None, Problem::None, Problem::None};
    bool _noticeShown = false;
    QTimer _retry;
};
