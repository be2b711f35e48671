#include "platform/SettingsWriter.h"

#include "platform/IniCheck.h"
#include "platform/SettingsFileGuard.h"

#include <QDataStream>
#include <QFile>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>

namespace vantuli {

namespace {

// How long the caller waits for the settings thread to read the file at the
// start (for writes: SettingsWriter::writingWait).
constexpr auto readingWait = std::chrono::seconds(5);

// The most a settings file of this program holds is well under a megabyte
// (every station of the catalog a favourite, a long schedule). A file far
// larger is no settings file, and QSettings would take seconds and
// gigabytes to read it.
constexpr qint64 largestFile = 8 << 20;

// "a", "a and b", "a, b and c".
QString listed(const QStringList &items)
{
    if (items.size() < 2)
        return items.value(0);
    return items.first(items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + items.last();
}

// One line on standard error; `format` takes the three texts as "%s".
void say(const char *format, const QString &a, const QString &b = QString(), const QString &c = QString())
{
    std::fprintf(stderr, format, QFile::encodeName(a).constData(), QFile::encodeName(b).constData(),
                 QFile::encodeName(c).constData());
}

void warn(const QString &path, const char *what)
{
    say("vantuli: the settings file %s %s; the defaults apply and nothing is saved\n", path, QLatin1String(what));
}

// The most bytes QSettings writes for a value: it escapes a character, or a
// byte of data, in six at most.
qint64 writtenSize(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return 6 * qint64(value.toString().size()) + 2;
    case QMetaType::QByteArray:
        return 6 * qint64(value.toByteArray().size()) + 16;
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        qint64 size = 2;
        for (const QVariant &item : value.toList())
            size += writtenSize(item) + 2;
        return size;
    }
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return 32;
    default: { // "@Variant(...)" around its data stream
        QByteArray data;
        QDataStream stream(&data, QIODevice::WriteOnly);
        stream << value;
        return 6 * qint64(data.size()) + 16;
    }
    }
}

qint64 writtenSize(const QString &key, const QVariant &value)
{
    return 6 * qint64(key.size()) + 4 + writtenSize(value); // a section header and "=" and a line break
}

} // namespace

SettingsWriter::SettingsWriter(QString path, std::shared_ptr<const SettingsFileGuard> guard)
    : path_(std::move(path)), guard_(std::move(guard))
{
}

bool SettingsWriter::start(QHash<QString, QVariant> *values)
{
    thread_ = std::thread([self = shared_from_this()] { self->run(); });
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, readingWait, [this] { return read_; })) {
        ending_ = true;
        lock.unlock();
        thread_.detach();
        warn(path_, "does not answer");
        return false;
    }
    *values = std::move(values_);
    if (writable_)
        return true;
    lock.unlock();
    thread_.join();
    return false;
}

void SettingsWriter::queue(const QString &key, std::optional<QVariant> value)
{
    std::lock_guard lock(mutex_);
    pending_.push_back({key, std::move(value)});
    ++queued_;
    changed_.notify_all();
}

void SettingsWriter::misread(const QString &key, const char *type)
{
    std::lock_guard lock(mutex_);
    misread_.push_back({key, type});
    ++queued_;
    changed_.notify_all();
}

void SettingsWriter::flush()
{
    std::unique_lock lock(mutex_);
    const quint64 ticket = queued_;
    if (written_ < stuckAt_)
        return;
    if (!changed_.wait_for(lock, writingWait, [&] { return written_ >= ticket; })) {
        const bool told = stuckAt_ > 0;
        stuckAt_ = ticket;
        if (!told) {
            say("vantuli: the settings file %s is not written yet (the write does not finish); the latest changes "
                "may not be saved\n",
                path_);
        }
    }
}

void SettingsWriter::end()
{
    flush();
    std::unique_lock lock(mutex_);
    ending_ = true;
    changed_.notify_all();
    const bool caughtUp = written_ >= queued_;
    lock.unlock();
    if (caughtUp)
        thread_.join();
    else
        thread_.detach();
}

// Makes the file ready for QSettings and reads it; answers the settings to
// write to, none when the values are to stay in memory (it said why).
std::unique_ptr<QSettings> SettingsWriter::read(QHash<QString, QVariant> *values)
{
    // Moves a file QSettings is not to read out of its way, so that nothing
    // in it is lost when the settings are saved; `why` completes "the
    // settings file <path> ...". Answers whether it could be moved.
    const auto moveAside = [this](const QString &why) {
        const std::optional<QString> aside = guard_->moveAside(path_);
        if (!aside) {
            say("vantuli: the settings file %s %s, and cannot be moved aside; the defaults apply and nothing is "
                "saved\n",
                path_, why);
            return false;
        }
        say("vantuli: the settings file %s %s; it was moved to %s and the defaults apply\n", path_, why, *aside);
        return true;
    };

    IniCheck check;
    switch (guard_->entry(path_)) {
    case SettingsFileGuard::Entry::Missing:
        guard_->createPrivate(path_);
        break;
    case SettingsFileGuard::Entry::Unknown: // QSettings reports it as before
        break;
    case SettingsFileGuard::Entry::Irregular:
        warn(path_, "is not a regular file");
        return nullptr;
    case SettingsFileGuard::Entry::Regular: {
        std::optional<SettingsFileGuard::Contents> contents = guard_->read(path_, largestFile);
        if (!contents) {
            warn(path_, "cannot be read");
            return nullptr;
        }
        if (contents->size > largestFile) {
            const QString why = QStringLiteral("is %1 MiB, far larger than settings ever are")
                                    .arg(std::max<qint64>(contents->size >> 20, largestFile >> 20));
            if (!moveAside(why))
                return nullptr;
            break;
        }
        original_ = std::move(contents->bytes);
        check = IniCheck::of(original_);
        if (check.reading == IniCheck::Reading::Lossy) {
            original_.clear();
            if (!moveAside(QStringLiteral("cannot be read completely")))
                return nullptr;
        }
        break;
    }
    }

    auto settings = std::make_unique<QSettings>(path_, QSettings::IniFormat);
    const QStringList keys = settings->allKeys(); // parses every section
    for (const QString &key : keys)
        values->insert(key, settings->value(key));
    if (check.reading == IniCheck::Reading::Complete && settings->status() == QSettings::FormatError)
        check = {IniCheck::Reading::Rewritten, {QStringLiteral("lines QSettings skips")}};

    if (!guard_->lockUsable(path_)) {
        refuseLock();
        return nullptr;
    }
    // Kept before QSettings rewrites it; a file that cannot be written is not
    // rewritten either.
    rewritable_ = guard_->whyNotWritable(path_).isEmpty();
    if (check.reading == IniCheck::Reading::Rewritten && rewritable_) {
        if (!keepOriginal(listed(check.drops) + QStringLiteral(" that saving drops")))
            return nullptr;
    }
    return settings;
}

// Keeps the file as it was read, once, saying so with what it has; answers
// whether it is kept.
bool SettingsWriter::keepOriginal(const QString &what)
{
    if (kept_.isEmpty()) {
        std::variant<QString, int> copy = guard_->keepCopy(path_, original_);
        if (const int *failure = std::get_if<int>(&copy)) {
            say("vantuli: the settings file %s has %s, and no copy of it could be kept (%s); changes are kept for "
                "this run only\n",
                path_, what, SettingsFileGuard::reason(*failure));
            return false;
        }
        kept_ = std::get<QString>(copy);
        original_.clear();
    }
    say("vantuli: the settings file %s has %s; it is kept as it was in %s\n", path_, what, kept_);
    return true;
}

void SettingsWriter::run()
{
    QHash<QString, QVariant> values;
    std::unique_ptr<QSettings> settings = read(&values);
    {
        std::lock_guard lock(mutex_);
        values_ = std::move(values);
        writable_ = settings != nullptr;
        read_ = true;
        changed_.notify_all();
        if (ending_) // the caller gave up waiting
            return;
    }
    if (!settings)
        return;
    while (true) {
        std::vector<Change> batch;
        std::vector<std::pair<QString, const char *>> misread;
        quint64 ticket = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !pending_.empty() || !misread_.empty() || ending_; });
            if (pending_.empty() && misread_.empty())
                break;
            batch.swap(pending_);
            misread.swap(misread_);
            ticket = queued_;
        }
        for (const auto &[key, type] : misread) {
            const QString what = QStringLiteral("a value that does not read as %1 (%2), so the default applies")
                                     .arg(QLatin1String(type), key);
            if (!rewritable_)
                say("vantuli: the settings file %s has %s\n", path_, what);
            else if (!keepOriginal(what))
                frozen_ = true;
        }
        if (!frozen_)
            write(*settings, std::move(batch));
        std::lock_guard lock(mutex_);
        written_ = ticket;
        changed_.notify_all();
    }
}

void SettingsWriter::write(QSettings &settings, std::vector<Change> batch)
{
    unwritten_.insert(unwritten_.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    if (unwritten_.empty() && !retry_)
        return;
    // A lock path that turned into something else since: not touched.
    if (!guard_->lockUsable(path_)) {
        refuseLock();
        return;
    }
    // QSettings is given the changes only once they can be written, since
    // it writes what it holds again as it goes.
    if (const QString why = guard_->whyNotWritable(path_); !why.isEmpty()) {
        failed(why);
        return;
    }
    // QSettings puts a file cut short in place of the old one when the disk
    // fills up as it writes: it goes ahead only where there is room.
    qint64 size = 512;
    if (completeSize_ >= 0 && !retry_) {
        size += std::max(completeSize_, guard_->size(path_));
    } else {
        for (const QString &key : settings.allKeys())
            size += writtenSize(key, settings.value(key));
    }
    for (const Change &change : unwritten_) {
        if (change.value)
            size += writtenSize(change.key, *change.value);
    }
    if (const int failure = guard_->room(path_, size)) {
        failed(SettingsFileGuard::reason(failure));
        return;
    }
    bool changes = retry_;
    for (Change &change : unwritten_) {
        if (change.value) {
            settings.setValue(change.key, *change.value);
            changes = true;
        } else if (settings.contains(change.key)) {
            settings.remove(change.key);
            changes = true;
        }
    }
    unwritten_.clear();
    if (!changes)
        return;
    const SettingsFileGuard::Saved saved = guard_->save(settings);
    retry_ = !saved.failure.isEmpty();
    if (retry_)
        failed(saved.failure);
    else
        completeSize_ = saved.size;
}

void SettingsWriter::refuseLock()
{
    if (!toldLock_)
        say("vantuli: the settings lock file %s is not a regular file; changes are kept for this run only\n",
            path_ + QStringLiteral(".lock"));
    toldLock_ = true;
}

void SettingsWriter::failed(const QString &why)
{
    retry_ = true;
    if (!toldWrite_) {
        toldWrite_ = true;
        say("vantuli: the settings file %s cannot be written (%s); changes are kept for this run only\n", path_, why);
    }
}

} // namespace vantuli
