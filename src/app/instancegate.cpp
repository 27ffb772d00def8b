#include "instancegate.h"

#include <QWindow>

#include "platform/debuglog.h"
#include "platform/singleinstance.h"

InstanceGate::InstanceGate(SingleInstance *instance, QObject *parent)
    : QObject(parent)
    , _instance(instance)
{
    connect(_instance, &SingleInstance::raiseRequested, this, &InstanceGate::raise);
    // Queued, so that the caller's event loop is running when the end comes.
    connect(
        _instance, &SingleInstance::handOverEnded, this,
        [this](bool answered) {
            if (answered) {
                DebugLog::line(QStringLiteral("Handed over to the program running on this profile"));
                emit handOverFinished(0);
            } else {
                DebugLog::line(QStringLiteral("The program running on this profile did not answer"));
                emit handOverFinished(kNoAnswerExitCode);
            }
        },
        Qt::QueuedConnection);
    connect(_instance, &SingleInstance::claimedLater, this, &InstanceGate::claimedAfterAll, Qt::QueuedConnection);
}

bool InstanceGate::begin()
{
    switch (_instance->claim()) {
    case SingleInstance::Claim::First: return true;
    case SingleInstance::Claim::Unavailable:
        // Without a lock the program still runs, as it would without this gate.
        return true;
    case SingleInstance::Claim::Running: break;
    }
    _instance->askRunningToRaise();
    return false;
}

void InstanceGate::setWindow(QWindow *window)
{
    _window = window;
    if (_raisePending && _window) {
        _raisePending = false;
        raise();
    }
}

void InstanceGate::raise()
{
    if (!_window) {
        _raisePending = true;
        return;
    }
    _window->setWindowStates(_window->windowStates() & ~Qt::WindowMinimized);
    _window->show();
    _window->raise();
    _window->requestActivate();
}
