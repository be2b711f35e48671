#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

class QSettings;

namespace vantuli {

// Every step the settings writer takes on the file system around the
// settings file, each one kept from waiting on anything that is not a regular
// file and from leaving a file cut short. The writer decides and tells; the
// guard only does. Tests stand in for one step or another (a full disk, a
// write refused, a lock path that turns into a FIFO) by overriding it.
class SettingsFileGuard {
public:
    virtual ~SettingsFileGuard() = default;

    enum class Entry {
        Missing,   // nothing there yet
        Regular,   // a regular file, or a link to one
        Irregular, // a FIFO, a folder, a socket, a device, a link to nothing: never opened
        Unknown,   // it could not be told (QSettings reports what it meets)
    };
    virtual Entry entry(const QString &path) const;

    struct Contents {
        QByteArray bytes; // none when the file is larger than the limit
        qint64 size = 0;
    };
    // The whole file, read without waiting on anything that is not a regular
    // file; none when it cannot be read. One larger than `limit` is read no
    // further than that, and its bytes are left out.
    virtual std::optional<Contents> read(const QString &path, qint64 limit) const;

    // A new, empty settings file that only its owner may read; QSettings
    // keeps the mode when it rewrites the file.
    virtual void createPrivate(const QString &path) const;

    // Moves the file out of QSettings' way, untouched, to a free name next to
    // it ("<name>.unreadable-<date>"), and puts a fresh private file in its
    // place. Answers that name; none when it could not be moved.
    virtual std::optional<QString> moveAside(const QString &path) const;

    // Keeps `bytes` byte for byte in a new private file next to the settings
    // file ("<name>.before-<date>"). Answers its name, or why it could not be
    // kept (an errno value).
    virtual std::variant<QString, int> keepCopy(const QString &path, const QByteArray &bytes) const;

    // Why this process may not write the file as it is (nor QSettings write
    // it), in words; empty when it may.
    virtual QString whyNotWritable(const QString &path) const;

    // Whether QSettings may take the lock next to the file, "<name>.lock",
    // when it writes: absent or a regular file. Anything else would hold the
    // writer for good (Qt's lock spins on a folder and blocks opening a FIFO).
    virtual bool lockUsable(const QString &path) const;

    // Whether the file's folder has room for a file of `size` bytes, the way
    // writing the settings needs it. Answers 0, or why not (an errno value).
    virtual int room(const QString &path, qint64 size) const;

    // The size of the file as it is; 0 when there is none.
    virtual qint64 size(const QString &path) const;

    struct Saved {
        qint64 size = 0; // of the file written, when it reached the file
        QString failure; // else why not, in words
    };
    // Writes what `settings` holds to its file (QSettings writes a new file
    // and renames it over the old one) and tells whether that reached it.
    virtual Saved save(QSettings &settings) const;

    // An errno value in words.
    static QString reason(int error);
};

} // namespace vantuli
