#pragma once

#include <QObject>

#include "store/chatsession.h"

class HistoryModel;
class ScrollController;

// Keeps the message list at the newest message while the user is there: new
// output follows only while the list is within kFollowZone of the bottom, a
// user who scrolled away stays where they are, and the jump-to-latest button
// shows once the list is off the bottom. Jumps go through the scroll
// controller, at most one per frame however many pieces arrive before it.
class ScrollFollower : public QObject
{
    Q_OBJECT
public:
    // Logical pixels from the bottom within which new output follows.
    static constexpr qreal kFollowZone = 80;
    // Logical pixels from the bottom that still count as at the bottom.
    static constexpr qreal kBottomTolerance = 8;
    // Frames after a jump during which the view is held at the newest message
    // while content is still being laid out under it.
    static constexpr int kSettlePasses = 6;

    // `history` says which chat is on the screen.
    ScrollFollower(ScrollController &scroll, const HistoryModel &history, QObject *parent = nullptr);

    bool isNearBottom() const { return _isNearBottom; }
    bool showJumpToLatest() const { return _showJumpToLatest; }

    // Brings the newest message into view after the next frame; without
    // force only while the user has not scrolled away.
    void scrollToBottom(bool force = false);
    // The same with force: the user asked for the newest message.
    void scrollToNewest() { scrollToBottom(true); }
    // A reply grew in `chat`: follows it when that chat is on the screen.
    void replyGrew(const ChatSessionPtr &chat);
    // The window's size or insets changed.
    void metricsChanged();
    // Runs on every change of the list's position: keeps the two flags.
    void offsetChanged();

signals:
    void showJumpToLatestChanged();

private:
    void jump(bool animate);
    void settle(int passes);
    void settleAfterFrame();
    void settleStep();

    ScrollController &_scroll;
    const HistoryModel &_history;
    bool _showJumpToLatest = false;
    bool _isNearBottom = true;
    bool _scrollQueued = false;
    bool _scrollForced = false;
    bool _settling = false;
    bool _metricsQueued = false;
    bool _pinAfterMetrics = false;
    int _settleChecks = 0;
};
