// SPDX-License-Identifier: MIT
// Without libdw the crash log stays as captured: no frame gains anything.
#include "JxFrameEnricher_p.h"

#include "JxFrameParser_p.h"

// Keeps the interface usable with no state behind it: the three factories build the same empty
// object, and the other methods return defaults or do nothing.
struct JxFrameEnricher::Private
{
};

JxFrameEnricher::JxFrameEnricher(std::unique_ptr<Private> d)
    : d(std::move(d))
{
}

// Defaulted here because unique_ptr can delete Private only where its type is complete.
JxFrameEnricher::~JxFrameEnricher() = default;

std::unique_ptr<JxFrameEnricher> JxFrameEnricher::forThisProcess()
{
    // std::make_unique<JxFrameEnricher> could not reach the private constructor, hence the plain
    // new.
    return std::unique_ptr<JxFrameEnricher>(new JxFrameEnricher(std::make_unique<Private>()));
}

std::unique_ptr<JxFrameEnricher> JxFrameEnricher::forProcess(qint64, bool)
{
    return forThisProcess();
}

std::unique_ptr<JxFrameEnricher> JxFrameEnricher::offline(const QStringList &)
{
    return forThisProcess();
}

bool JxFrameEnricher::addModule(const QString &, const QString &, quint64)
{
    return false;
}

QList<JxFrameDetail> JxFrameEnricher::resolve(const QList<quint64> &addresses)
{
    return QList<JxFrameDetail>(addresses.size());
}

QList<JxFrameDetail> JxFrameEnricher::resolve(const QList<quint64> &addresses, const QList<bool> &)
{
    return QList<JxFrameDetail>(addresses.size());
}

QList<JxModuleInfo> JxFrameEnricher::modules() const
{
    return {};
}

void JxFrameEnricher::setWaitingThreads(bool)
{
}

void JxFrameEnricher::prepare(const std::function<bool()> &, const QByteArrayList &)
{
}

void JxFrameEnricher::refresh()
{
}

bool JxFrameEnricher::renames(const JxFrameDetail &, bool, quint64)
{
    return false;
}

void JxFrameEnricher::apply(const JxFrameDetail &, quint64, JxFrame *)
{
}

QString JxFrameEnricher::buildIdOfFile(const QString &)
{
    // Empty even for an ELF file that has a build id.
    return QString();
}
