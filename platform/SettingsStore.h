#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <mutex>
#include <optional>

namespace vantuli {

// The per-user settings store under plain keys. Values come back as stored by
// the backing store; the typed readers are tolerant (the INI file reads every
// scalar back as text) and give nothing for a value of the wrong type, so a
// caller falls back to its default.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // The standard store decides where the listening archive lives.
    virtual bool isStandard() const = 0;
    virtual std::optional<QVariant> value(const QString &key) const = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
    virtual void remove(const QString &key) = 0;
    // Writes what is still held in memory to permanent storage (at exit).
    virtual void sync() {}
    bool contains(const QString &key) const { return value(key).has_value(); }

    std::optional<QString> string(const QString &key) const;
    std::optional<QByteArray> data(const QString &key) const;
    std::optional<bool> boolean(const QString &key) const;
    std::optional<double> number(const QString &key) const;
    std::optional<QStringList> stringList(const QString &key) const;

    // The application's standard store (platform/QSettingsStore): QSettings,
    // INI format, "Vantuli"/"Vantuli".
    // It lives as long as the process; what is set up to the end of the run
    // (windows closing as the application quits) is written out when the
    // application object goes, or at exit, waiting as long as sync() does.
    static std::shared_ptr<SettingsStore> standard();

protected:
    // A value is there but does not read as the type asked for (`type` says
    // which, in words): the caller falls back to its default.
    virtual void misread(const QString & /*key*/, const char * /*type*/) const {}

private:
    template <typename T>
    std::optional<T> typed(const QString &key, std::optional<T> (*read)(const QVariant &), const char *type) const;
};

// An in-memory store for tests and for callers that must not touch the user's settings.
class MemorySettingsStore final : public SettingsStore {
public:
    bool isStandard() const override { return false; }
    std::optional<QVariant> value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;

private:
    mutable std::mutex mutex_;
    QHash<QString, QVariant> values_;
};

} // namespace vantuli
