// SPDX-License-Identifier: MIT
#ifndef JXCRASHRPT_H
#define JXCRASHRPT_H

// The whole interface of the JXCrashRpt library. A host includes only this.
// The host kernel's classes (CJxSystemServices and friends) come from the
// kernel library the host links, not from here.

#include "JxVersion.h"
#include "JxReportFileList.h"
#include "CJxCrashManager.h"
#include "tagCR_INSTALL_INFO.h"
#include "CCrashHandler.h"
#include "signal_handler.h"
#include "crPendingReports.h"
#include "crMessageLog.h"
#include "crRunEnds.h"

#include "CJxBacktrace.h"
#include "CJxCrashInfo.h"

#include "PersistentSettingsService.h"

#include "JxMailCodec.h"
#include "JxMailPassThroughCodec.h"
#include "JxMailLineEndingCodec.h"
#include "JxMailBase64Codec.h"
#include "JxMailQuotedPrintableCodec.h"

#include "crInstallTranslator.h"
#include "JxCrashReporter.h"

#endif
