// SPDX-License-Identifier: MIT
#ifndef CJXSYSTEMSERVICES_H
#define CJXSYSTEMSERVICES_H

#include "CJxString.h"
#include "jxhostkernel_export.h"

class CJxNetworkAccessManager;

// The host kernel's services object. The crash library calls exactly these
// two operations; the slot order is part of the host's binary interface.
class JXHOSTKERNEL_EXPORT CJxSystemServices
{
public:
    // The host's network access, owned by the host; null when it has none.
    virtual CJxNetworkAccessManager *getNetworkAccessManager() = 0;
    // The host application's version text.
    virtual CJxString getApplicationVersion() = 0;
    virtual ~CJxSystemServices();
};

// The services object in use: the one installed with SetJxSystemServices, or
// the kernel's standard one. Never null.
JXHOSTKERNEL_EXPORT CJxSystemServices *GetJxSystemServices();

// Installs the host's own services object (the host keeps ownership); null
// puts the standard one back.
JXHOSTKERNEL_EXPORT void SetJxSystemServices(CJxSystemServices *services);

#endif
