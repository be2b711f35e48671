// Holds the settings file check (platform/IniCheck) against QSettings' own
// reading of the same bytes. For a file the check lets through (not Lossy):
// - QSettings reads it without a format error (it skipped no line) unless
//   the check says what saving drops;
// - once QSettings has saved it after a change (as the settings store does),
//   every value reads back the same, and the check finds nothing in it to
//   drop: a file the program itself wrote is never copied or moved aside at
//   the next start.
// The first byte chooses whether the input is the whole file or a value that
// QSettings writes under a key, so that the fuzzer reaches QSettings' own
// escapes as well as hand-made files.

#include "platform/IniCheck.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace vantuli;

namespace {

QTemporaryDir *folder = nullptr;
int serial = 0;

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "ini_fuzz: %s\n", what);
        std::abort();
    }
}

// A fresh name for each input: QSettings keeps the files it has read in a
// cache that a file rewritten at the same size and time would not refresh.
QString freshPath()
{
    return folder->filePath(QStringLiteral("s%1.ini").arg(++serial));
}

// The bytes in a file of a fresh name, so that QSettings reads them.
QString fileWith(const QByteArray &bytes)
{
    const QString path = freshPath();
    QFile file(path);
    check(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), "cannot write the input");
    return path;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray streamed(const QVariant &value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << value;
    return bytes;
}

// The same to whoever reads the setting: an empty text and no text, a NaN
// from the same bytes, a list of values (as QSettings reads a list with an
// item that starts with "@") and the list of texts it is saved as.
bool same(const QVariant &a, const QVariant &b)
{
    if (a == b || streamed(a) == streamed(b))
        return true;
    const auto isList = [](const QVariant &v) {
        return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
    };
    if (!isList(a) || !isList(b))
        return false;
    const QVariantList x = a.toList();
    const QVariantList y = b.toList();
    if (x.size() != y.size())
        return false;
    for (qsizetype i = 0; i < x.size(); ++i) {
        if (!same(x[i], y[i]))
            return false;
    }
    return true;
}

struct Read {
    QMap<QString, QVariant> values; // by key
    QSettings::Status status;
    bool unnamed = false; // a key QSettings lists but cannot read by that name, or two that read by one
    bool odd = false; // a text with U+FEFF or half a surrogate pair in it
};

Read readBack(const QString &path)
{
    QSettings settings(path, QSettings::IniFormat);
    Read read{{}, QSettings::NoError};
    // By the name it is read by: "a//b" and "/a/b/" are "a/b". A line
    // without a key lists as "", which no one can read either.
    for (const QString &key : settings.allKeys()) {
        const QString name = key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
        if (!settings.contains(key) || name.isEmpty() || read.values.contains(name))
            read.unnamed = read.unnamed || !key.isEmpty();
        else
            read.values.insert(name, settings.value(key));
        const QVariant value = settings.value(key);
        for (const QVariant &text : value.typeId() == QMetaType::QString ? QVariantList{value} : value.toList())
            read.odd = read.odd || text.toString().contains(QChar(0xFEFF)) || !text.toString().isValidUtf16();
    }
    read.status = settings.status();
    return read;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    folder = new QTemporaryDir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool asValue = data[0] & 1;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    QByteArray text = bytes;
    if (asValue) {
        // Half a key, half a value, as text or as data.
        const QString written = freshPath();
        {
            QSettings settings(written, QSettings::IniFormat);
            const qsizetype half = bytes.size() / 2;
            const QString key = QString::fromUtf8(bytes.first(half));
            if (!key.isEmpty() && !key.contains(QLatin1Char('/')) && !key.contains(QLatin1Char('\\'))) {
                const QByteArray rest = bytes.sliced(half);
                settings.setValue(key, (data[0] & 2) ? QVariant(rest) : QVariant(QString::fromUtf8(rest)));
            }
        }
        text = contents(written);
        QFile::remove(written);
    }
    const QString path = fileWith(text);
    const auto removed = qScopeGuard([&] { QFile::remove(path); });

    const IniCheck verdict = IniCheck::of(text);
    const Read first = readBack(path);
    if (asValue)
        check(verdict.reading == IniCheck::Reading::Complete, "a file QSettings wrote is not Complete");
    if (verdict.reading == IniCheck::Reading::Lossy)
        return 0;
    // NUL bytes closing a file are a line QSettings skips, and one the check
    // counts among what saving drops.
    check(verdict.reading != IniCheck::Reading::Complete || first.status == QSettings::NoError,
          "QSettings met a format error in a file passed as Complete");

    // A key QSettings lists but cannot read by its name (one that ends in a
    // slash, or is slashes alone: a backslash before its "=") is no value of
    // the program's, and QSettings writes it back as a line that no longer
    // reads at all; of two keys that read by one name ("a" and "/a"), it may
    // save the one not read. Outside what the check is held to.
    if (first.unnamed)
        return 0;

    // Saved as the settings store saves it: the QSettings that read the file
    // writes all it holds after a change.
    const QString probe = QStringLiteral("ini fuzz probe");
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.allKeys();
        settings.setValue(probe, 1);
    }
    const QByteArray saved = contents(path);
    const IniCheck rewritten = IniCheck::of(saved);
    const QString again = fileWith(saved);
    Read second = readBack(again);
    QFile::remove(again);
    check(second.values.remove(probe) == 1, "the change is not in the saved file");
    check(rewritten.reading == IniCheck::Reading::Complete, "the file as QSettings saved it is not Complete");
    check(second.values.keys() == first.values.keys(), "the keys change when QSettings saves the file");
    // QSettings reads a U+FEFF it wrote after a character it escapes (a
    // control character) as a byte-order mark, and drops it; half a
    // surrogate pair (from an escape such as "\0555") it writes as U+FFFD.
    if (first.odd)
        return 0;
    for (auto it = first.values.cbegin(); it != first.values.cend(); ++it)
        check(same(second.values.value(it.key()), it.value()), "a value changes when QSettings saves the file");
    return 0;
}
