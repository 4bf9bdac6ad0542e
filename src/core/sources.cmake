# SPDX-License-Identifier: MIT
list(APPEND JX_SOURCES
    ${JX_SUB_DIR}/CJxCrashManager.cpp
    ${JX_SUB_DIR}/CJxCrashManagerImpl_p.h
    ${JX_SUB_DIR}/CCrashHandler.cpp
    ${JX_SUB_DIR}/CCrashHandler_handleCrash.cpp
    ${JX_SUB_DIR}/CCrashHandler_GenerateCrashDescriptorXML.cpp
    ${JX_SUB_DIR}/JxCrashSignals_p.h
    ${JX_SUB_DIR}/JxCrashSignals.cpp
    ${JX_SUB_DIR}/SignalHandler.cpp
    ${JX_SUB_DIR}/JxCrashHelper_p.h
    ${JX_SUB_DIR}/JxCrashHelper.cpp
    ${JX_SUB_DIR}/JxCrashWalker_p.h
    ${JX_SUB_DIR}/JxCrashWalker.cpp
    ${JX_SUB_DIR}/JxHelperContext_p.h
    ${JX_SUB_DIR}/JxHelperContext.cpp
    ${JX_SUB_DIR}/JxMinimalReport_p.h
    ${JX_SUB_DIR}/JxMinimalReport.cpp
    ${JX_SUB_DIR}/JxReportAssembly_p.h
    ${JX_SUB_DIR}/JxReportAssembly.cpp
    ${JX_SUB_DIR}/JxReportDelivery_p.h
    ${JX_SUB_DIR}/JxCrashContext_p.h
    ${JX_SUB_DIR}/JxHostNames_p.h
    ${JX_SUB_DIR}/JxHostNames.cpp
    ${JX_SUB_DIR}/JxMessageLog_p.h
    ${JX_SUB_DIR}/JxMessageLog.cpp
    ${JX_SUB_DIR}/JxRunRecord_p.h
    ${JX_SUB_DIR}/JxRunRecord.cpp)
list(APPEND JX_PUBLIC_HEADERS
    ${JX_SUB_DIR}/CJxCrashManager.h
    ${JX_SUB_DIR}/tagCR_INSTALL_INFO.h
    ${JX_SUB_DIR}/CCrashHandler.h
    ${JX_SUB_DIR}/signal_handler.h
    ${JX_SUB_DIR}/crPendingReports.h
    ${JX_SUB_DIR}/crMessageLog.h)
list(APPEND JX_SOURCES ${JX_SUB_DIR}/JxSystemProfiler_p.h ${JX_SUB_DIR}/JxSystemProfiler.cpp)
