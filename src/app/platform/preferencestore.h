#pragma once

#include <optional>

#include <QString>

// A persistent key-value store of texts, integers and booleans. Reading a key
// that holds a value of another kind counts as absent. Every write is durable
// and atomic on its own: a crash leaves the key at its old or its new value.
class PreferenceStore
{
public:
    virtual ~PreferenceStore() = default;

    // Opens the store; false when it cannot be used (see lastError()).
    virtual bool open() = 0;

    virtual std::optional<QString> getString(const QString &key) = 0;
    virtual std::optional<qint64> getInt(const QString &key) = 0;
    virtual std::optional<bool> getBool(const QString &key) = 0;

    // Each returns false on failure, with the description in lastError().
    virtual bool setString(const QString &key, const QString &value) = 0;
    virtual bool setInt(const QString &key, qint64 value) = 0;
    virtual bool setBool(const QString &key, bool value) = 0;
    virtual bool remove(const QString &key) = 0;

    virtual QString lastError() const = 0;
};
