#pragma once

#include <functional>

#include <QList>
#include <QObject>
#include <QPointer>

class QQuickWindow;

// Puts work that changes what a window shows into that window's next frame:
// however often a view asks between two frames, its work runs once, in the
// frame's polish step (before the scene is synchronised), so a reply that
// grew by a hundred pieces since the last frame is laid out once. The work
// of one frame has a time budget: what is still waiting once it is spent
// runs on the following frame, which is asked for at once. Work is never
// dropped; a task that could only do part of its work says so and runs again
// on the next frame.
class FrameScheduler : public QObject
{
    Q_OBJECT
public:
    // How long one frame's work may take before the rest waits for the next
    // frame (about half a frame at 60 Hz: the frame still has to be drawn).
    static constexpr int kFrameBudgetMs = 8;

    // Does its part of the work; false when work is left for the next frame.
    using Task = std::function<bool()>;

    explicit FrameScheduler(QObject *parent = nullptr);

    // The scheduler of `window`'s frames, made on first use; null without a
    // window.
    static FrameScheduler *of(QQuickWindow *window);
    // The scheduler of the window that shows `object` (the first item among
    // it and its parents); null when it is not in a window yet.
    static FrameScheduler *near(const QObject *object);

    void setBudgetMs(int ms) { _budgetMs = ms; }

    // Runs `task` on the next frame, once however often `client` asks before
    // it (the last task given is the one that runs). A client that goes away
    // has its task dropped with it.
    void request(QObject *client, Task task);
    void cancel(const QObject *client);
    bool isPending(const QObject *client) const;
    int pendingCount() const { return int(_tasks.size()); }

    // Runs the waiting tasks in the order they were first asked for, until
    // the budget is spent (the window's polish step; tests call it).
    void runFrame();

signals:
    // Work waits for a frame.
    void frameWanted();

private:
    struct Entry
    {
        QPointer<QObject> client;
        Task task;
    };

    static qsizetype find(const QList<Entry> &entries, qsizetype from, const QObject *client);

    QList<Entry> _tasks;   // waiting for the next frame
    QList<Entry> _current; // this frame's, while it runs
    qsizetype _at = 0;     // the next of _current to run
    int _budgetMs = kFrameBudgetMs;
    bool _running = false;
};
