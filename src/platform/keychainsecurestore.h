#pragma once

#include "securestore.h"

#include <QObject>
#include <QString>

// The secure store on the desktop's Secret Service, through QtKeychain. The
// keychain can wait forever on an unlock prompt, so every call has a time
// limit after which it reports failure; a late answer is dropped.
class KeychainSecureStore final : public QObject, public SecureStore
{
    Q_OBJECT
public:
    static constexpr int kDefaultTimeLimitMs = 5000;

    explicit KeychainSecureStore(const QString &service, int timeLimitMs = kDefaultTimeLimitMs,
                                 QObject *parent = nullptr);

    void read(const QString &name, ReadCallback done) override;
    void write(const QString &name, const QString &value, WriteCallback done) override;
    void remove(const QString &name, WriteCallback done) override;

private:
    QString _service;
    int _timeLimitMs;
};
