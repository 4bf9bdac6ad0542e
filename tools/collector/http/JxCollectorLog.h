// SPDX-License-Identifier: MIT
#ifndef JXCOLLECTORLOG_H
#define JXCOLLECTORLOG_H

#include <QByteArray>

namespace JxCollectorLog {

// What a client sent, as one printable word: no control character reaches
// whoever reads the log in a terminal.
QByteArray word(const QByteArray &text);

// One line on the standard error, after the local time.
void line(const QByteArray &fields);

}

#endif
