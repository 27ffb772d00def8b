#include "scrollfollower.h"

#include <algorithm>
#include <utility>

#include <QPointer>

#include "app/scrollcontroller.h"
#include "store/historymodel.h"

ScrollFollower::ScrollFollower(ScrollController &scroll, const HistoryModel &history, QObject *parent)
    : QObject(parent)
    , _scroll(scroll)
    , _history(history)
{
}

void ScrollFollower::scrollToBottom(bool force)
{
    // Output must not pull back a user who has scrolled away.
    if (!force && !_isNearBottom)
        return;
    if (force)
        _isNearBottom = true;
    // One jump per frame however many pieces arrive before it.
    _scrollForced = _scrollForced || force;
    if (_scrollQueued)
        return;
    _scrollQueued = true;
    QPointer<ScrollFollower> self(this);
    _scroll.afterNextFrame([self] {
        if (!self)
            return;
        self->_scrollQueued = false;
        self->jump(std::exchange(self->_scrollForced, false));
        self->settle(kSettlePasses);
    });
}

void ScrollFollower::replyGrew(const ChatSessionPtr &chat)
{
    if (chat->id == _history.currentId())
        scrollToBottom(false);
}

void ScrollFollower::jump(bool animate)
{
    if (!_scroll.attached())
        return;
    _scroll.jumpToNewest(animate);
}

void ScrollFollower::settle(int passes)
{
    // Once a frame, hold the view at the newest message until it has really
    // arrived there (new content may still be laid out under it). One chain
    // of checks runs at a time; a new request lengthens it.
    _settleChecks = std::max(_settleChecks, passes + 1);
    if (_settling)
        return;
    _settling = true;
    settleAfterFrame();
}

void ScrollFollower::settleAfterFrame()
{
    QPointer<ScrollFollower> self(this);
    _scroll.afterNextFrame([self] {
        if (self)
            self->settleStep();
    });
}

void ScrollFollower::settleStep()
{
    if (!_scroll.attached() || _scroll.offset() <= kBottomTolerance || --_settleChecks < 0) {
        _settling = false;
        _settleChecks = 0;
        return;
    }
    jump(false);
    settleAfterFrame();
}

void ScrollFollower::offsetChanged()
{
    if (!_scroll.attached())
        return;
    const qreal offset = _scroll.offset();
    _isNearBottom = offset <= kFollowZone;
    const bool show = offset > kBottomTolerance;
    if (show != _showJumpToLatest) {
        _showJumpToLatest = show;
        emit showJumpToLatestChanged();
    }
}

void ScrollFollower::metricsChanged()
{
    // Whether the user was reading the newest message is decided by where the
    // list stood before the change: by the next frame the rows have been laid
    // out at the new width, and a message that became taller or shorter has
    // already moved the list off the bottom.
    _pinAfterMetrics = _pinAfterMetrics || _isNearBottom;
    if (_metricsQueued)
        return;
    _metricsQueued = true;
    QPointer<ScrollFollower> self(this);
    _scroll.afterNextFrame([self] {
        if (!self)
            return;
        self->_metricsQueued = false;
        const bool pin = std::exchange(self->_pinAfterMetrics, false) || self->_isNearBottom;
        if (!self->_scroll.attached())
            return;
        if (pin)
            self->scrollToBottom(true);
        else
            self->offsetChanged();
    });
}
