// SPDX-License-Identifier: MIT
#include "crInstallTranslator.h"

#include <QCoreApplication>
#include <QTranslator>

#ifdef JX_EMBEDDED_TRANSLATIONS
// Named here so that the resource's object file is linked in from the
// static library too, and registered before the first load.
static void initResource()
{
    Q_INIT_RESOURCE(jxcrashrpt_translations);
}
#endif

bool crInstallTranslator(const QLocale &locale)
{
    if (!QCoreApplication::instance())
        return false;
#ifdef JX_EMBEDDED_TRANSLATIONS
    static const bool resourceReady = (initResource(), true);
    Q_UNUSED(resourceReady);
    // Never destroyed: the dialogs may appear as late as the process's end.
    static QTranslator *translator = new QTranslator;
    QCoreApplication::removeTranslator(translator);
    if (!translator->load(locale, QStringLiteral("jxcrashrpt"), QStringLiteral("_"),
                          QStringLiteral(":/jxcrashrpt/translations")))
        return false;
    return QCoreApplication::installTranslator(translator);
#else
    Q_UNUSED(locale);
    return false;
#endif
}
