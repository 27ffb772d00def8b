#pragma once

#include <functional>
#include <optional>

#include <QString>

// The platform's secure credential store. Calls are asynchronous: the
// callback runs later on the caller's thread, exactly once, also when the
// store does not answer within its time limit (then with ok = false).
class SecureStore
{
public:
    struct ReadResult
    {
        bool ok = false;              // the store answered (found or not found)
        std::optional<QString> value; // the entry, when there is one
        QString error;                // why it failed, never containing the secret
    };
    using ReadCallback = std::function<void(const ReadResult &)>;
    using WriteCallback = std::function<void(bool ok, const QString &error)>;

    virtual ~SecureStore() = default;

    virtual void read(const QString &name, ReadCallback done) = 0;
    virtual void write(const QString &name, const QString &value, WriteCallback done) = 0;
    virtual void remove(const QString &name, WriteCallback done) = 0;
};
