#include "JxMailCodec.h"

const int MaxCharacters = 8192;
const int Base64MaxLineLength = 76;
const int QuotedPrintableMaxLineLength = 74;

JxMailCodec::~JxMailCodec() = default;
void JxMailCodec::encode(QDataStream &, QTextStream &, const QString &) {}
void JxMailCodec::decode(QTextStream &, QDataStream &, const QString &) {}
void JxMailCodec::encode(QDataStream &, QDataStream &) {}
void JxMailCodec::decode(QDataStream &, QDataStream &) {}
QByteArray JxMailCodec::encode(const QString &, const QString &) { return QByteArray(); }
QByteArray JxMailCodec::encode(const QByteArray &) { return QByteArray(); }
QByteArray JxMailCodec::decode(const QByteArray &) { return QByteArray(); }
QString JxMailCodec::decode(const QByteArray &, const QString &) { return QString(); }
void JxMailCodec::copy(QDataStream &, QDataStream &) {}
void JxMailCodec::copy(QTextStream &, QTextStream &) {}
