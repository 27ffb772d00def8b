#include "storethread.h"

#include <QThread>

#include "platform/preferencestore.h"

StoreThread::StoreThread(std::unique_ptr<PreferenceStore> connection, PreferenceStore &fallback)
    : _connection(std::move(connection))
    , _fallback(fallback)
{
    if (!_connection)
        return;
    _thread = QThread::create([this] { run(); });
    _thread->setObjectName(QStringLiteral("velmok-store"));
    _thread->start();
}

StoreThread::~StoreThread()
{
    if (!_thread)
        return;
    {
        std::lock_guard lock(_mutex);
        // Queued tasks are not dropped: run leaves its loop only when the queue is empty.
        _stopping = true;
    }
    _wake.notify_all();
    _thread->wait();
    delete _thread;
}

void StoreThread::post(Task task)
{
    if (!_thread) {
        task(_fallback);
        return;
    }
    {
        std::lock_guard lock(_mutex);
        _tasks.push_back(std::move(task));
        _idleDue = true;
    }
    _wake.notify_one();
}

void StoreThread::setIdleTask(std::chrono::milliseconds quiet, Task task)
{
    std::lock_guard lock(_mutex);
    _quiet = quiet;
    _idleTask = std::move(task);
}

void StoreThread::drain()
{
    if (!_thread)
        return;
    std::unique_lock lock(_mutex);
    _idle.wait(lock, [this] { return _tasks.empty() && !_busy; });
}

void StoreThread::run()
{
    for (;;) {
        Task task;
        {
            std::unique_lock lock(_mutex);
            const auto woken = [this] { return _stopping || !_tasks.empty(); };
            if (_idleTask && _idleDue) {
                if (!_wake.wait_for(lock, _quiet, woken)) {
                    // Quiet for long enough: the idle task's turn.
                    _idleDue = false;
                    task = _idleTask;
                }
            } else {
                _wake.wait(lock, woken);
            }
            if (!task) {
                if (_tasks.empty()) {
                    // Stopping with nothing left to do.
                    break;
                }
                task = std::move(_tasks.front());
                _tasks.pop_front();
            }
            _busy = true;
        }
        task(*_connection);
        {
            std::lock_guard lock(_mutex);
            _busy = false;
        }
        _idle.notify_all();
    }
    // The connection belongs to this thread and is closed here.
    _connection.reset();
}
