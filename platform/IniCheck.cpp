/*
 * Tells, from the raw bytes alone, what a QSettings read followed by a save would do to an INI
 * text. A leading UTF-8 byte-order mark and trailing NUL bytes on lines of their own are set aside
 * first. The rest is then scanned line by line with QSettings' escape, quote and comment rules.
 * The first line that would lose or change a value answers Lossy; otherwise each kind of dropped
 * text is noted once and makes the answer Rewritten.
 */
#include "platform/IniCheck.h"

#include <QLatin1String>

namespace vantuli {

namespace {

// Padding that may close the text before its trailing NULs; form feeds and vertical tabs count
// here, unlike at a line's start.
bool isIniSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// What QSettings skips before a line: not a form feed or a vertical tab,
// which it takes for the start of a line (and trims from a key).
bool isLineSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

IniCheck IniCheck::of(QByteArrayView text)
{
    IniCheck result;
    // Notes each kind of drop once, in the order first met; a later Lossy return discards the
    // whole list.
    const auto drops = [&](const char *what) {
        result.reading = Reading::Rewritten;
        if (!result.drops.contains(QLatin1String(what)))
            result.drops << QLatin1String(what);
    };
    const IniCheck lossy{Reading::Lossy, {}};
    if (text.startsWith("\xEF\xBB\xBF")) {
        text = text.sliced(3);
        drops("a byte-order mark");
    }
    // The end of the content once trailing NULs and blanks are cut: for "a=1\n\0\0", content is 3.
    qsizetype content = text.size();
    while (content > 0 && (text[content - 1] == '\0' || isIniSpace(text[content - 1])))
        --content;
    // The NULs count as trailing lines only if a line break comes before the first of them:
    // "a=1\n\0" is cut to "a=1", while "a=1\0" has the NUL on the value's own line.
    if (const qsizetype nul = text.indexOf('\0', content); nul >= 0) {
        const QByteArrayView before = text.sliced(content, nul - content);
        if (content > 0 && !before.contains('\n') && !before.contains('\r'))
            return lossy; // the NUL bytes go on a value's line
        text = text.first(content);
        drops("NUL bytes at its end");
    }
    // A NUL left inside the content sits within some line.
    if (text.contains('\0'))
        return lossy;

    const qsizetype size = text.size();
    const auto lineEnd = [&](qsizetype at) {
        while (at < size && text[at] != '\n' && text[at] != '\r')
            ++at;
        return at;
    };
    qsizetype at = 0;
    while (true) {
        // Form feeds and vertical tabs are not skipped, so a line they open is not a comment or a
        // section.
        while (at < size && isLineSpace(text[at]))
            ++at;
        if (at == size)
            return result;
        const qsizetype start = at;
        if (text[at] == ';') {
            drops("comments");
            at = lineEnd(at);
            continue;
        }
        // A "#" line is scanned like any other, so that a quote or escape in it is followed, and
        // then dropped whole.
        const bool hash = text[at] == '#';
        if (hash)
            drops("comments");
        bool quoted = false;
        bool equals = false;
        bool runsOn = false; // past a line break
        qsizetype end = -1;
        for (; at < size; ++at) {
            const char c = text[at];
            if (c == '\n' || c == '\r') {
                if (!quoted)
                    break;
                runsOn = true;
            } else if (c == '\\') {
                if (++at == size)
                    break;
                if (text[at] == '\n' || text[at] == '\r')
                    runsOn = true;
                if (at + 1 < size
                    && ((text[at] == '\n' && text[at + 1] == '\r') || (text[at] == '\r' && text[at + 1] == '\n')))
                    ++at;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == '=' && !quoted) {
                equals = true;
            } else if (c == ';' && !quoted) {
                // A ";" ends a line harmlessly only on a "#" line, on a section header, or after
                // "=" when a blank or a closing quote precedes it. In "a=b;c" it cuts the value to
                // "b", so the text is Lossy; "a=b ;c" only loses a comment.
                const char before = text[at - 1];
                const bool comment = hash || text[start] == '['
                                     || (equals && (before == ' ' || before == '\t' || before == '"'));
                if (!comment)
                    return lossy;
                drops("comments");
                end = at;
                at = lineEnd(at);
                break;
            }
        }
        if (quoted)
            return lossy;
        if (hash) {
            if (runsOn)
                return lossy;
            continue;
        }
        // The line up to its comment or its break, with blanks trimmed at both ends, form feeds
        // and vertical tabs among them.
        QByteArrayView line = text.sliced(start, (end < 0 ? at : end) - start).trimmed();
        if (line.isEmpty()) {
            drops("lines QSettings skips"); // form feeds or vertical tabs alone
            continue;
        }
        // The test is on text[start], not on the trimmed line, so "\f[s]" does not count as a
        // header.
        if (text[start] == '[') { // not after a form feed or a vertical tab
            const qsizetype close = line.indexOf(']');
            if (close < 0)
                return lossy;
            if (close != line.size() - 1)
                drops("text after a section header");
            line = line.first(close + 1);
        } else if (!equals) {
            return lossy;
        }
        // QSettings reads what is not UTF-8 as replacement characters.
        if (!line.isValidUtf8())
            return lossy;
    }
}

} // namespace vantuli
