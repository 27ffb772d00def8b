#pragma once

#include <QObject>

// One program per profile. The first start of a profile holds it for as long
// as it runs; a later start on the same profile hands over to that program
// (which shows its window) instead of opening a second window that would
// overwrite the first one's chats.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Claim {
        First,      // this start holds the profile and listens for later starts
        Running,    // a live program holds the profile: hand over to it
        Unavailable // the profile cannot be held (no lock can be made there)
    };

    using QObject::QObject;

    virtual Claim claim() = 0;
    // After `Running`: asks the running program to show its window; ends in
    // handOverEnded, or in claimedLater when that program ends meanwhile.
    virtual void askRunningToRaise() = 0;
    // After `First`, when the program is ending (it may still be storing the
    // chats for a while): later starts no longer ask it for the window but
    // wait for it to end and then run the window themselves.
    virtual void stopAnswering() = 0;

signals:
    // After `First`: a later start on this profile asked for the window.
    void raiseRequested();
    // Whether the running program confirmed the request in time.
    void handOverEnded(bool answered);
    // The running program ended during the hand-over: this start holds the
    // profile now, as if it had been the first.
    void claimedLater();
};
