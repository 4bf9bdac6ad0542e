// SPDX-License-Identifier: MIT
#ifndef CJXSTRING_H
#define CJXSTRING_H

#include <QString>
#include "jxhostkernel_export.h"

// The host kernel's string value type.
class JXHOSTKERNEL_EXPORT CJxString
{
public:
    CJxString();
    CJxString(const CJxString &other);
    CJxString &operator=(const CJxString &other);
    ~CJxString();

    // Builds a string from 8-bit text in the local encoding.
    static CJxString from_ansi_str(const char *text);

    operator const QString &() const;

private:
    QString m_text;
};

#endif
