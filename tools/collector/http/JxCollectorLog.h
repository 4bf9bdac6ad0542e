// SPDX-License-Identifier: MIT
#ifndef JXCOLLECTORLOG_H
#define JXCOLLECTORLOG_H

#include <QByteArray>

class QUrl;

namespace JxCollectorLog {

// What a client sent, as one printable word: no control character reaches
// whoever reads the log in a terminal.
QByteArray word(const QByteArray &text);

// One line on the standard error, after the local time, every secret
// masked.
void line(const QByteArray &fields);

// A token, password or key that no line may show: from now on it is
// written as ***, raw or percent-encoded. Kept until the process ends, so
// a token removed from its file stays masked in what is still logged about
// it. Shorter than minSecret is not kept: masking it would garble the log,
// and no token the service takes is that short.
constexpr int minSecret = 8;
void addSecret(const QByteArray &secret);
// text with every secret added so far replaced by ***.
QByteArray masked(const QByteArray &text);

// A URL as the log shows it: user, password and every query value ***;
// whatever the operator put there may be a key.
QByteArray url(const QUrl &url);

}

#endif
