// SPDX-License-Identifier: MIT
#include "CJxString.h"

CJxString::CJxString() = default;
CJxString::CJxString(const CJxString &other) = default;
CJxString &CJxString::operator=(const CJxString &other) = default;
CJxString::~CJxString() = default;

// Decodes with the locale's 8-bit encoding; a null pointer gives an empty string.
CJxString CJxString::from_ansi_str(const char *text)
{
    CJxString result;
    result.m_text = QString::fromLocal8Bit(text);
    return result;
}

// The reference is valid only while this object lives.
CJxString::operator const QString &() const
{
    return m_text;
}
