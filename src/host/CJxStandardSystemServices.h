// SPDX-License-Identifier: MIT
#ifndef CJXSTANDARDSYSTEMSERVICES_H
#define CJXSTANDARDSYSTEMSERVICES_H

#include "CJxNetworkAccessManager.h"
#include "CJxSystemServices.h"

// The kernel's own services: the application version from
// QCoreApplication and a real network access manager.
class JXHOSTKERNEL_EXPORT CJxStandardSystemServices : public CJxSystemServices
{
public:
    CJxNetworkAccessManager *getNetworkAccessManager() override;
    CJxString getApplicationVersion() override;
    ~CJxStandardSystemServices() override;

    // Transfer timeout of uploads, in milliseconds (30000 by default).
    void setTransferTimeout(int milliseconds);
    int transferTimeout() const;

    // The object GetJxSystemServices returns while no host object is set.
    static CJxStandardSystemServices *instance();

private:
    CJxNetworkAccessManager m_networkAccessManager;
};

#endif
