// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXPRIVATEFILES_P_H
#define JXPRIVATEFILES_P_H

#include <QIODeviceBase>
#include <QString>

class QFile;

// Report files hold the host's logs and the user's words: they are made
// readable by the user alone, and never through a link someone else planted.
namespace JxPrivateFiles {

enum Creation {
    ReplaceExisting, // an existing regular file is truncated (and made private)
    MustBeNew,       // anything already there makes the open fail
};

// Opens path write-only as a regular file of mode 0600, refusing a symbolic
// link as its last component. False when that cannot be done; the caller
// then treats the file as not written. extra adds open flags such as Text.
// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where).
bool openForWriting(QFile &file, const QString &path, Creation creation = ReplaceExisting,
                    QIODeviceBase::OpenMode extra = {});

// A new folder of mode 0700 under parent, named prefix plus six random
// characters; with its separator. Empty when it could not be made.
// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where).
QString makeFolder(const QString &parent, const QString &prefix);

// True when path is, or has now been made, a folder the user alone may
// change: a real directory (not a link), owned by the user, writable by
// nobody else. An existing one of the user's own is closed to others.
// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where).
bool ensureOwnFolder(const QString &path);

}

#endif
