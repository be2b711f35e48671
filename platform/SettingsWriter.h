#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

class QSettings;

namespace vantuli {

class SettingsFileGuard;

// The settings file's own thread: it reads the file, then writes each batch
// of changes, so that the store's callers never wait on the file or its lock
// for longer than a bounded time. The QSettings object lives and dies on it;
// every step on the file system goes through the guard. What it does with a
// file that is damaged, rewritten by saving, not a regular file or not
// writable is told at QSettingsStore.
class SettingsWriter : public std::enable_shared_from_this<SettingsWriter> {
public:
    SettingsWriter(QString path, std::shared_ptr<const SettingsFileGuard> guard);

    // The longest a caller waits for a write to finish.
    static constexpr std::chrono::seconds writingWait{3};

    // Reads the file on the thread into `values`; answers whether later
    // changes are to be written (else the thread has ended).
    bool start(QHash<QString, QVariant> *values);

    // A change to write; no value: removed.
    void queue(const QString &key, std::optional<QVariant> value);

    // A value of the file does not read as what its caller takes it for, so
    // the default stands in for it and the next change of it replaces it:
    // the file is kept as it was first, and that is said.
    void misread(const QString &key, const char *type);

    // Waits a bounded time for what is queued to be written; once a write has
    // not finished in that time, no later call waits while it hangs.
    void flush();

    // Writes what is left (waiting a bounded time) and ends the thread; a
    // thread that hangs in a write is left to end with the process.
    void end();

private:
    struct Change {
        QString key;
        std::optional<QVariant> value; // none: removed
    };

    std::unique_ptr<QSettings> read(QHash<QString, QVariant> *values);
    bool keepOriginal(const QString &what);
    void run();
    void write(QSettings &settings, std::vector<Change> batch);
    void refuseLock();
    void failed(const QString &why);

    const QString path_;
    const std::shared_ptr<const SettingsFileGuard> guard_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Under mutex_:
    QHash<QString, QVariant> values_;
    bool read_ = false;
    bool writable_ = false;
    bool ending_ = false;
    std::vector<Change> pending_;
    std::vector<std::pair<QString, const char *>> misread_;
    quint64 queued_ = 0;
    quint64 written_ = 0;
    quint64 stuckAt_ = 0; // the ticket of the last write that did not finish in time; 0: none yet
    // The thread's own:
    QByteArray original_;           // the file as read, until a copy of it is kept
    QString kept_;                  // that copy
    bool rewritable_ = false;       // the file may be written, so a copy matters
    bool frozen_ = false;           // no copy could be kept: nothing is written
    std::vector<Change> unwritten_; // held back while the lock path is not usable or the disk is full
    bool retry_ = false;            // the last write failed; QSettings may still hold it
    qint64 completeSize_ = -1;      // the size of the last complete write
    bool toldLock_ = false;
    bool toldWrite_ = false;
};

} // namespace vantuli
