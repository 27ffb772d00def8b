#pragma once

#include <QObject>
#include <QPointer>

class QWindow;
class SingleInstance;

// Decides at start whether this program opens the window or hands over to the
// program already running on the profile, and shows the window when a later
// start asks for it.
class InstanceGate : public QObject
{
    Q_OBJECT
public:
    // The exit code of a later start whose running program did not answer:
    // the profile is held, so no second window may open on it.
    static constexpr int kNoAnswerExitCode = 1;

    explicit InstanceGate(SingleInstance *instance, QObject *parent = nullptr);

    // True when this start runs the window; false when it hands over, which
    // ends in handOverFinished, or in claimedAfterAll when the running
    // program ended meanwhile (never before the event loop runs).
    bool begin();
    // The window that later starts raise; a request that came before it is
    // answered now.
    void setWindow(QWindow *window);

signals:
    void handOverFinished(int exitCode);
    // This start holds the profile after all: it runs the window.
    void claimedAfterAll();

private:
    void raise();

    SingleInstance *_instance;
    QPointer<QWindow> _window;
    bool _raisePending = false;
};
