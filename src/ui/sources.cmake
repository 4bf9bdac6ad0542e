# SPDX-License-Identifier: MIT
list(APPEND JX_SOURCES
    ${JX_SUB_DIR}/CCrashHandler_ShowDialog.cpp
    ${JX_SUB_DIR}/CJxDlgCrashReport_p.h
    ${JX_SUB_DIR}/CJxDlgCrashReport.cpp
    ${JX_SUB_DIR}/CJxDlgCrashReport.ui
    ${JX_SUB_DIR}/CJxDlgCrashReportDetails_p.h
    ${JX_SUB_DIR}/CJxDlgCrashReportDetails.cpp
    ${JX_SUB_DIR}/CJxDlgCrashReportDetails.ui
    ${JX_SUB_DIR}/crInstallTranslator.cpp
    ${JX_SUB_DIR}/JxCrashReporter.h
    ${JX_SUB_DIR}/JxCrashReporter.cpp)
list(APPEND JX_PUBLIC_HEADERS
    ${JX_SUB_DIR}/crInstallTranslator.h
    ${JX_SUB_DIR}/JxCrashReporter.h)
