#include "storestatus.h"

#include <algorithm>

StoreStatus::StoreStatus(const QString &path, QObject *parent)
    : QObject(parent)
    , _path(path)
{
    _retry.setInterval(kRetryIntervalMs);
    connect(&_retry, &QTimer::timeout, this, &StoreStatus::retryWanted);
}

StoreStatus::Problem StoreStatus::problem() const
{
    return *std::max_element(std::begin(_problems), std::end(_problems));
}

void StoreStatus::failed(Part part, Problem problem)
{
    set(part, problem);
}

void StoreStatus::succeeded(Part part)
{
    set(part, Problem::None);
}

void StoreStatus::set(Part part, Problem problem)
{
    const Problem before = this->problem();
    _problems[int(part)] = problem;
    const Problem now = this->problem();
    if (before == now)
        return;
    if (now == Problem::None) {
        _noticeShown = false;
        _retry.stop();
    } else if (before == Problem::None) {
        _noticeShown = true;
        _retry.start();
    }
    emit changed();
}

void StoreStatus::dismiss()
{
    if (!_noticeShown)
        return;
    _noticeShown = false;
    emit changed();
}
