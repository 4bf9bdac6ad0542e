// SPDX-License-Identifier: MIT
#ifndef CRINSTALLTRANSLATOR_H
#define CRINSTALLTRANSLATOR_H

#include <QLocale>
#include "jxcrashrpt_export.h"

// Installs the library's own translation of its dialogs for the locale, from
// the copy embedded in the library, and keeps it for the life of the
// application. Call it after the QCoreApplication exists; a later call
// replaces the language. Returns false when the library has no translation
// for the locale (its texts then stay English) or no application exists.
JXCRASHRPT_EXPORT bool crInstallTranslator(const QLocale &locale = QLocale());

#endif
