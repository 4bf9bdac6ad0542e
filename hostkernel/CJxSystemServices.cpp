// SPDX-License-Identifier: MIT
#include "CJxStandardSystemServices.h"

#include <QCoreApplication>

CJxSystemServices::~CJxSystemServices() = default;

CJxStandardSystemServices::~CJxStandardSystemServices() = default;

// The manager is a member of this object, so the caller must not delete it.
CJxNetworkAccessManager *CJxStandardSystemServices::getNetworkAccessManager()
{
    return &m_networkAccessManager;
}

// The version passes through the local 8-bit encoding, so characters that encoding lacks do not
// survive.
CJxString CJxStandardSystemServices::getApplicationVersion()
{
    return CJxString::from_ansi_str(QCoreApplication::applicationVersion().toLocal8Bit().constData());
}

void CJxStandardSystemServices::setTransferTimeout(int milliseconds)
{
    m_networkAccessManager.setTransferTimeout(milliseconds);
}

int CJxStandardSystemServices::transferTimeout() const
{
    return m_networkAccessManager.transferTimeout();
}

CJxStandardSystemServices *CJxStandardSystemServices::instance()
{
    // Never destroyed: the crash workflow may reach it while the process is
    // going down.
    static CJxStandardSystemServices *services = new CJxStandardSystemServices;
    return services;
}

static CJxSystemServices *s_hostServices = nullptr;

// The choice is made on every call: a host's object takes effect from the next call, and setting
// null brings the standard one back. The host's object is never deleted here.
CJxSystemServices *GetJxSystemServices()
{
    return s_hostServices ? s_hostServices : CJxStandardSystemServices::instance();
}

void SetJxSystemServices(CJxSystemServices *services)
{
    s_hostServices = services;
}
