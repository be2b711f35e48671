// The typed readers every settings store shares, and the in-memory store.
#include "platform/SettingsStore.h"

namespace vantuli {

// What a stored value reads as. The INI file reads every scalar back as
// text, so text is taken for a number or a truth value where it spells one.
namespace {

// Byte arrays, lists and maps are refused even where QVariant could convert them. Any other type
// that converts is taken, so Int 5 reads as "5".
std::optional<QString> asString(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
        return std::nullopt;
    default:
        if (v.canConvert<QString>())
            return v.toString();
        return std::nullopt;
    }
}

std::optional<QByteArray> asData(const QVariant &v)
{
    // Only a true byte array counts; text is not taken for data.
    if (v.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return v.toByteArray();
}

std::optional<bool> asBoolean(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        // Any integer type reads as true when nonzero, so 2 is true; a double is refused.
        return v.toLongLong() != 0;
    case QMetaType::QString: {
        // Trimmed and compared in lower case: " Yes " reads as true, while "2" or "on" reads as
        // nothing.
        const QString s = v.toString().trimmed().toLower();
        if (s == QLatin1String("true") || s == QLatin1String("yes") || s == QLatin1String("1"))
            return true;
        if (s == QLatin1String("false") || s == QLatin1String("no") || s == QLatin1String("0"))
            return false;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> asNumber(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toDouble();
    case QMetaType::QString: {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
        return d;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QStringList> asStringList(const QVariant &v)
{
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList();
    if (v.typeId() == QMetaType::QVariantList) {
        QStringList out;
        // Any element that is not text refuses the whole list.
        for (const QVariant &e : v.toList()) {
            if (e.typeId() != QMetaType::QString)
                return std::nullopt;
            out << e.toString();
        }
        return out;
    }
    // QSettings reads a one-element list back as a plain string.
    if (v.typeId() == QMetaType::QString)
        return QStringList{v.toString()};
    return std::nullopt;
}

} // namespace

template <typename T>
std::optional<T> SettingsStore::typed(const QString &key, std::optional<T> (*read)(const QVariant &),
                                      const char *type) const
{
    // A missing key answers none without calling misread(); only a value present but unreadable as
    // T does, and the caller gets none in either case.
    const std::optional<QVariant> v = value(key);
    if (!v)
        return std::nullopt;
    std::optional<T> result = read(*v);
    if (!result)
        misread(key, type);
    return result;
}

std::optional<QString> SettingsStore::string(const QString &key) const
{
    // Each type name is passed to misread() as the words that describe what was expected.
    return typed(key, &asString, "text");
}

std::optional<QByteArray> SettingsStore::data(const QString &key) const
{
    return typed(key, &asData, "data");
}

std::optional<bool> SettingsStore::boolean(const QString &key) const
{
    return typed(key, &asBoolean, "true or false");
}

std::optional<double> SettingsStore::number(const QString &key) const
{
    return typed(key, &asNumber, "a number");
}

std::optional<QStringList> SettingsStore::stringList(const QString &key) const
{
    return typed(key, &asStringList, "a list");
}

std::optional<QVariant> MemorySettingsStore::value(const QString &key) const
{
    // The same mutex guards every access to values_, so the store can be read and written from
    // several threads.
    std::lock_guard lock(mutex_);
    auto it = values_.constFind(key);
    if (it == values_.constEnd())
        return std::nullopt;
    return *it;
}

void MemorySettingsStore::setValue(const QString &key, const QVariant &value)
{
    std::lock_guard lock(mutex_);
    values_.insert(key, value);
}

void MemorySettingsStore::remove(const QString &key)
{
    std::lock_guard lock(mutex_);
    values_.remove(key);
}

} // namespace vantuli
