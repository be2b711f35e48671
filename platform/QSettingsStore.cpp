#include "platform/QSettingsStore.h"

#include "platform/SettingsFileGuard.h"
#include "platform/SettingsWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdlib>

namespace vantuli {

namespace {

// The user's file, where QSettings keeps "Vantuli"/"Vantuli" in INI form.
QString standardFile()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/.config");
    return QFileInfo(folder + QStringLiteral("/Vantuli/Vantuli.ini")).absoluteFilePath();
}

// Serves the whole run, so it is never destroyed; its last changes are
// written out when the application object goes, after the windows, or at
// exit in a program that never lets it go.
const std::shared_ptr<QSettingsStore> &standardStore()
{
    static const auto *store = new std::shared_ptr<QSettingsStore>([] {
        auto made = std::make_shared<QSettingsStore>();
        // Registered once the store is there, so that neither makes it.
        const auto close = [] { standardStore()->close(); };
        qAddPostRoutine(close);
        std::atexit(close);
        return made;
    }());
    return *store;
}

} // namespace

std::shared_ptr<SettingsStore> SettingsStore::standard()
{
    return standardStore();
}

QSettingsStore::QSettingsStore(const QString &fileName, std::shared_ptr<const SettingsFileGuard> guard)
    : standard_(fileName.isEmpty())
{
    if (!guard)
        guard = std::make_shared<const SettingsFileGuard>();
    auto writer = std::make_shared<SettingsWriter>(standard_ ? standardFile() : fileName, std::move(guard));
    if (writer->start(&memory_)) {
        writer_ = std::move(writer);
        for (auto it = memory_.cbegin(); it != memory_.cend(); ++it)
            fromFile_.insert(it.key());
    }
}

QSettingsStore::~QSettingsStore()
{
    close();
}

void QSettingsStore::close()
{
    std::shared_ptr<SettingsWriter> writer;
    {
        std::lock_guard lock(mutex_);
        writer = std::move(writer_);
    }
    if (writer)
        writer->end();
}

std::optional<QVariant> QSettingsStore::value(const QString &key) const
{
    std::lock_guard lock(mutex_);
    const auto it = memory_.constFind(key);
    return it == memory_.constEnd() ? std::nullopt : std::optional<QVariant>(*it);
}

void QSettingsStore::setValue(const QString &key, const QVariant &value)
{
    std::lock_guard lock(mutex_);
    memory_.insert(key, value);
    fromFile_.remove(key);
    if (writer_)
        writer_->queue(key, value);
}

void QSettingsStore::remove(const QString &key)
{
    std::lock_guard lock(mutex_);
    memory_.remove(key);
    fromFile_.remove(key);
    if (writer_)
        writer_->queue(key, std::nullopt);
}

void QSettingsStore::sync()
{
    std::shared_ptr<SettingsWriter> writer;
    {
        std::lock_guard lock(mutex_);
        writer = writer_;
    }
    if (writer)
        writer->flush();
}

void QSettingsStore::misread(const QString &key, const char *type) const
{
    std::lock_guard lock(mutex_);
    // Once for each value the file holds; one set since is the caller's own.
    if (writer_ && fromFile_.remove(key))
        writer_->misread(key, type);
}

} // namespace vantuli
