#pragma once

#include "platform/SettingsStore.h"

#include <QHash>
#include <QSet>

#include <memory>
#include <mutex>

namespace vantuli {

class SettingsFileGuard;
class SettingsWriter;

// The standard store over QSettings, in a file only its owner may read.
// Reads and writes go to memory at once; the file is read, and written after
// each change, by a thread of the store's own (platform/SettingsWriter), so
// that a file or a lock file that does not answer never holds up the caller:
// the constructor, sync(), close() and the destructor wait for it a bounded
// time only.
//
// A file that reading would lose or change a value of (a line QSettings skips
// or cuts short, an open quote, bytes that are not UTF-8 outside a comment,
// a NUL byte inside a line) is moved aside first (next to it,
// "<name>.unreadable-<date>") and the store starts from the defaults; so is a
// file far larger than settings ever are, unread. A file whose every value
// reads but that saving rewrites (comments, text after a section header, a
// byte-order mark, NUL bytes closing it) is copied byte for byte to
// "<name>.before-<date>" and its values kept; so is a file with a value that
// does not read as the type its caller asks for, since the default stands in
// for it until a change replaces it. A settings path, or its "<name>.lock",
// that is not a regular file (a FIFO, a folder, a link) is never opened: the
// values stay in memory. A write that fails, or that would not find room for
// the whole file, leaves them there too. Each case says so once on standard
// error.
class QSettingsStore final : public SettingsStore {
public:
    // An empty name: the user's default file. No guard: the file system's own.
    explicit QSettingsStore(const QString &fileName = QString(),
                            std::shared_ptr<const SettingsFileGuard> guard = nullptr);
    ~QSettingsStore() override;
    bool isStandard() const override { return standard_; }
    std::optional<QVariant> value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;
    void sync() override;
    // Writes what is left, as sync() does, and ends the file's thread; later
    // changes stay in memory.
    void close();

protected:
    void misread(const QString &key, const char *type) const override;

private:
    std::shared_ptr<SettingsWriter> writer_; // none when the file is not (or no longer) to be written
    QHash<QString, QVariant> memory_;        // every value, as read and as set since
    mutable QSet<QString> fromFile_;         // the keys whose value is still the file's
    bool standard_ = true;
    mutable std::mutex mutex_;
};

} // namespace vantuli
