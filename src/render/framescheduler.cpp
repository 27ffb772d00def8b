#include "framescheduler.h"

#include <algorithm>

#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

// An empty item in the window whose only job is its polish step: polishing
// happens on the GUI thread right before the scene is synchronised, and an
// item whose polish changes other items' geometry gets those items polished
// in the same step, so what the work changes is drawn in the same frame.
class FramePolisher : public QQuickItem
{
public:
    FramePolisher(FrameScheduler *scheduler, QQuickItem *parent)
        : QQuickItem(parent)
        , _scheduler(scheduler)
    {
        setObjectName(QStringLiteral("framePolisher"));
        setEnabled(false);
        setAcceptedMouseButtons(Qt::NoButton);
        QObject::connect(scheduler, &FrameScheduler::frameWanted, this, [this] { polish(); });
    }

protected:
    void updatePolish() override
    {
        if (_scheduler)
            _scheduler->runFrame();
    }

private:
    QPointer<FrameScheduler> _scheduler;
};

} // namespace

FrameScheduler::FrameScheduler(QObject *parent)
    : QObject(parent)
{
}

FrameScheduler *FrameScheduler::of(QQuickWindow *window)
{
    if (!window || !window->contentItem())
        return nullptr;
    if (auto *existing = window->findChild<FrameScheduler *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    auto *scheduler = new FrameScheduler(window);
    new FramePolisher(scheduler, window->contentItem());
    return scheduler;
}

FrameScheduler *FrameScheduler::near(const QObject *object)
{
    for (const QObject *o = object; o; o = o->parent()) {
        if (const auto *item = qobject_cast<const QQuickItem *>(o))
            return of(item->window());
    }
    return nullptr;
}

qsizetype FrameScheduler::find(const QList<Entry> &entries, qsizetype from, const QObject *client)
{
    for (qsizetype i = from; i < entries.size(); ++i) {
        if (entries.at(i).client == client)
            return i;
    }
    return -1;
}

void FrameScheduler::request(QObject *client, Task task)
{
    // A task of this frame that has not run yet takes the newer work (the
    // one running now asks for the next frame).
    if (_running) {
        if (const qsizetype i = find(_current, _at + 1, client); i >= 0) {
            _current[i].task = std::move(task);
            return;
        }
    }
    if (const qsizetype i = find(_tasks, 0, client); i >= 0) {
        _tasks[i].task = std::move(task);
        return;
    }
    _tasks.append(Entry{client, std::move(task)});
    // Inside a frame's step the request waits for the next frame (asked for
    // when the step ends): asking now would run it in this same step.
    if (!_running)
        emit frameWanted();
}

void FrameScheduler::cancel(const QObject *client)
{
    const auto same = [client](const Entry &entry) { return entry.client == client; };
    _tasks.removeIf(same);
    if (_running) {
        for (qsizetype i = _at + 1; i < _current.size(); ++i) {
            if (same(_current.at(i)))
                _current[i].client = nullptr;
        }
    }
}

bool FrameScheduler::isPending(const QObject *client) const
{
    return find(_tasks, 0, client) >= 0 || (_running && find(_current, _at + 1, client) >= 0);
}

void FrameScheduler::runFrame()
{
    if (_running)
        return;
    _running = true;
    QElapsedTimer clock;
    clock.start();
    // Only the tasks waiting when the frame began: one asked for meanwhile
    // belongs to the next frame.
    _current.swap(_tasks);
    for (_at = 0; _at < _current.size(); ++_at) {
        if (_at > 0 && clock.elapsed() >= _budgetMs)
            break;
        const Entry entry = _current.at(_at);
        if (!entry.client)
            continue;
        if (!entry.task() && entry.client && find(_tasks, 0, entry.client) < 0)
            _tasks.append(entry);
    }
    // What the budget left keeps its place, ahead of what came since.
    QList<Entry> left = _current.sliced(std::min(_at, _current.size()));
    _current.clear();
    _at = 0;
    left.append(_tasks);
    left.removeIf([](const Entry &entry) { return !entry.client; });
    _tasks = std::move(left);
    _running = false;
    if (!_tasks.isEmpty())
        QMetaObject::invokeMethod(this, &FrameScheduler::frameWanted, Qt::QueuedConnection);
}
