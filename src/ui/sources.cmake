# SPDX-License-Identifier: MIT
list(APPEND JX_SOURCES
    ${JX_SUB_DIR}/CCrashHandler_ShowDialog.cpp
    ${JX_SUB_DIR}/CJxDlgCrashReport_p.h
    ${JX_SUB_DIR}/CJxDlgCrashReport.cpp
    ${JX_SUB_DIR}/CJxDlgCrashReport.ui
    ${JX_SUB_DIR}/CJxDlgCrashReportDetails_p.h
    ${JX_SUB_DIR}/CJxDlgCrashReportDetails.cpp
    ${JX_SUB_DIR}/CJxDlgCrashReportDetails.ui
    ${JX_SUB_DIR}/crInstallTranslator.cpp)
list(APPEND JX_PUBLIC_HEADERS
    ${JX_SUB_DIR}/crInstallTranslator.h)
