#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class PreferenceStore;
class QThread;

// Runs store work in the order it was posted, on one thread of its own with
// its own connection to the store, so that reading or writing tens of
// megabytes never holds up the window. When the store cannot be shared
// (`connection` is null), the work runs at once on the caller's thread
// against `fallback`.
class StoreThread
{
public:
    using Task = std::function<void(PreferenceStore &)>;

    StoreThread(std::unique_ptr<PreferenceStore> connection, PreferenceStore &fallback);
    // Finishes every task already posted (a save asked for before quitting
    // is written), then stops.
    ~StoreThread();

    StoreThread(const StoreThread &) = delete;
    StoreThread &operator=(const StoreThread &) = delete;

    bool threaded() const { return _thread != nullptr; }
    void post(Task task);
    // Blocks until every task posted so far has run.
    void drain();
    // Runs `task` on the thread once no task has come for `quiet` after the
    // last one; again after each later task. Only a threaded one runs it.
    void setIdleTask(std::chrono::milliseconds quiet, Task task);

private:
    void run();

    std::unique_ptr<PreferenceStore> _connection;
    PreferenceStore &_fallback;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _idle;
    std::deque<Task> _tasks;
    bool _busy = false;
    bool _stopping = false;
    Task _idleTask;
    std::chrono::milliseconds _quiet{0};
    // A task ran since the idle task last did.
    bool _idleDue = false;
    QThread *_thread = nullptr;
};
