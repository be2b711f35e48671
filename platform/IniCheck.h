#pragma once

#include <QByteArrayView>
#include <QStringList>

namespace vantuli {

// What reading an INI text with QSettings, then saving it, does to it: told
// from the bytes alone, without QSettings.
struct IniCheck {
    enum class Reading {
        Complete,  // every line reads, and saving keeps what it means
        Rewritten, // every value reads, but saving drops something around them
        Lossy,     // reading would lose or change a value
    };
    Reading reading = Reading::Complete;
    QStringList drops; // what saving drops, when Rewritten ("comments", "a byte-order mark", ...)

    // Lines are split as QSettings splits them: a backslash escapes the next
    // character, a line break too, and a quoted part may span lines. An
    // unquoted ";" ends a line there; what follows it up to the line break
    // is skipped as a comment.
    // - Lossy: a quote left open, bytes that are not UTF-8 outside a comment,
    //   a NUL byte inside a line, a line that is not a comment, a section
    //   header ("[...]") or a key with "=" (QSettings skips it; a "[" after
    //   a form feed or a vertical tab starts no section), a ";" that cuts a
    //   key or a value short (one not after a blank or a closing quote), a
    //   "#" line that runs on past its line break.
    // - Rewritten: a comment (";" or "#" first, or a ";" after a value or
    //   after a section header), text after a section's "]", a byte-order
    //   mark, NUL bytes on lines of their own at the end (what a crash can
    //   leave of a file being written), form feeds or vertical tabs alone on
    //   a line. The values read as written; only these go when the file is
    //   saved.
    static IniCheck of(QByteArrayView text);
};

} // namespace vantuli
