/*
 * Carries out each file-system step of the settings writer with POSIX calls that do not follow or
 * block on non-regular files. Paths and the lock file are classified with lstat and stat. Reads
 * use a nonblocking open checked by fstat. New files are created exclusively, without following
 * links, and only the owner may read them. Files are moved aside or copied to timestamped names
 * beside the original. Free space is probed by allocating a throwaway file. A save counts only
 * when the file's identity changed across QSettings::sync(). The guard keeps no state of its own;
 * everything it knows comes from the disk.
 */
#include "platform/SettingsFileGuard.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantuli {

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// A free name next to the file: "<name>.<what>-<date>", numbered if taken.
QString besideName(const QString &path, const char *what)
{
    // The stamp has one-second resolution, so a name already taken is numbered. If the base name
    // and "-2" both exist, the answer ends in "-3". A dangling link also counts as taken, since
    // exists() follows links.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = path + QLatin1Char('.') + QLatin1String(what) + QLatin1Char('-') + stamp;
    QString name = base;
    for (int n = 2; QFileInfo(name).exists() || QFileInfo(name).isSymLink(); ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
}

// What identifies one version of the file: QSettings writes a new file and
// renames it over the old one.
std::optional<std::tuple<dev_t, ino_t, off_t, time_t, long>> version(const QString &path)
{
    // Device, inode, size and modification time in nanoseconds. A rename over the file changes the
    // inode, and an in-place write changes the size or the time. None when stat fails, for example
    // when the file is missing.
    struct stat info {};
    if (::stat(encoded(path).constData(), &info) != 0)
        return std::nullopt;
    return std::tuple(info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
}

} // namespace

QString SettingsFileGuard::reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

SettingsFileGuard::Entry SettingsFileGuard::entry(const QString &path) const
{
    // lstat looks at the entry itself. A link is then judged by its target, and a link whose
    // target stat cannot reach is Irregular. Other lstat failures (not ENOENT) leave the kind
    // Unknown.
    const QByteArray name = encoded(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0)
        return errno == ENOENT ? Entry::Missing : Entry::Unknown;
    if (S_ISLNK(info.st_mode) && ::stat(name.constData(), &info) != 0)
        return Entry::Irregular;
    return S_ISREG(info.st_mode) ? Entry::Regular : Entry::Irregular;
}

std::optional<SettingsFileGuard::Contents> SettingsFileGuard::read(const QString &path, qint64 limit) const
{
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. fstat then checks the very
    // file opened, whatever the path names by now.
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !file.open(fd, QIODevice::ReadOnly)) {
        ::close(fd);
        return std::nullopt;
    }
    Contents contents;
    // Reads one byte past the limit so that growth after fstat shows. With a limit of 1000 and a
    // stat size of 900 in a file grown to 1200, 1001 bytes are read, the size becomes 1001 and the
    // bytes are dropped.
    if (info.st_size <= limit)
        contents.bytes = file.read(limit + 1);
    const bool failed = file.error() != QFileDevice::NoError;
    // QFile opened on a descriptor leaves it open by default, so the descriptor is closed here
    // too.
    file.close();
    ::close(fd);
    if (failed)
        return std::nullopt;
    contents.size = std::max<qint64>(info.st_size, contents.bytes.size());
    if (contents.size > limit)
        contents.bytes.clear();
    return contents;
}

void SettingsFileGuard::createPrivate(const QString &path) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // O_EXCL with O_NOFOLLOW creates the file only where nothing, not even a link, exists; a file
    // already there is left as it is. The mode is 0600 before the umask applies, and a failure
    // goes unreported.
    const int fd = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

std::optional<QString> SettingsFileGuard::moveAside(const QString &path) const
{
    const QString aside = besideName(path, "unreadable");
    if (!QFile::rename(path, aside))
        return std::nullopt;
    // A failure to create the new file is not reported; the move itself has already succeeded.
    createPrivate(path);
    return aside;
}

std::variant<QString, int> SettingsFileGuard::keepCopy(const QString &path, const QByteArray &bytes) const
{
    const QString copy = besideName(path, "before");
    const int fd = ::open(encoded(copy).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int failure = fd < 0 ? errno : 0;
    // Partial writes are resumed and EINTR retried; a write of zero bytes counts as EIO.
    for (qsizetype done = 0; failure == 0 && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n == 0 || errno != EINTR)
            failure = n == 0 ? EIO : errno;
    }
    // A failing close also counts, since it can report a write error that was delayed.
    if (fd >= 0 && ::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure == 0)
        return copy;
    // A copy that failed after it was created is removed; if the open failed, the name is not this
    // call's to delete.
    if (fd >= 0)
        QFile::remove(copy);
    return failure;
}

QString SettingsFileGuard::whyNotWritable(const QString &path) const
{
    // A missing file is no obstacle; QSettings then needs a folder it can write to and search.
    if (::access(encoded(path).constData(), W_OK) != 0 && errno != ENOENT)
        return reason(errno);
    if (::access(encoded(QFileInfo(path).absolutePath()).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("its folder: ") + reason(errno);
    return QString();
}

bool SettingsFileGuard::lockUsable(const QString &path) const
{
    struct stat info {};
    // lstat, so a link to a regular file still counts as unusable.
    if (::lstat(encoded(path + QStringLiteral(".lock")).constData(), &info) != 0)
        return true; // absent, or a failure the lock reports at once
    return S_ISREG(info.st_mode);
}

int SettingsFileGuard::room(const QString &path, qint64 size) const
{
    // An unnamed file that large is allocated in the folder and let go.
    const QByteArray folder = encoded(QFileInfo(path).absolutePath());
    // The space is released as soon as the descriptor closes, because the file has no name.
    int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, gone at once.
        QByteArray name = folder + "/.vantuli-room-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.constData());
    }
    if (fd < 0)
        return errno;
    int failure = 0;
    do
        failure = ::posix_fallocate(fd, 0, off_t(std::max<qint64>(size, 1)));
    while (failure == EINTR);
    ::close(fd);
    return failure;
}

qint64 SettingsFileGuard::size(const QString &path) const
{
    const auto now = version(path);
    return now ? qint64(std::get<2>(*now)) : 0;
}

SettingsFileGuard::Saved SettingsFileGuard::save(QSettings &settings) const
{
    const QString path = settings.fileName();
    // The status before sync is compared too: an AccessError left over from an earlier save does
    // not make a file that did change count as a failure.
    const auto before = version(path);
    const QSettings::Status statusBefore = settings.status();
    settings.sync();
    // Nothing processes events on the writer's thread: QSettings' own
    // request to write later would only pile up.
    QCoreApplication::removePostedEvents(&settings, QEvent::UpdateRequest);
    const auto after = version(path);
    if (after && after != before
        && (statusBefore == QSettings::AccessError || settings.status() != QSettings::AccessError))
        return {qint64(std::get<2>(*after)), QString()};
    // Why, as far as can be told from outside QSettings, which only says AccessError.
    const QString why = whyNotWritable(path);
    return {0, why.isEmpty() ? QStringLiteral("QSettings::AccessError") : why};
}

} // namespace vantuli
