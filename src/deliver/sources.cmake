# SPDX-License-Identifier: MIT
list(APPEND JX_SOURCES
    ${JX_SUB_DIR}/CJxZipWriter_p.h
    ${JX_SUB_DIR}/JxArchivePlan_p.h
    ${JX_SUB_DIR}/JxArchivePlan.cpp
    ${JX_SUB_DIR}/CJxZipWriter.cpp
    ${JX_SUB_DIR}/CCrashHandler_createZipArchive.cpp
    ${JX_SUB_DIR}/JxReportUpload_mailCrashReport.cpp
    ${JX_SUB_DIR}/JxReportUpload_p.h
    ${JX_SUB_DIR}/JxReportUpload.cpp
    ${JX_SUB_DIR}/JxReportUpload_formBody.cpp
    ${JX_SUB_DIR}/JxReportUploadMd5_p.h
    ${JX_SUB_DIR}/JxReportUploadMd5.cpp
    ${JX_SUB_DIR}/JxPendingReports_p.h
    ${JX_SUB_DIR}/JxPendingReports.cpp
    ${JX_SUB_DIR}/JxPendingSender_p.h
    ${JX_SUB_DIR}/JxPendingSender.cpp
    ${JX_SUB_DIR}/crPendingReports.cpp
    ${JX_SUB_DIR}/JxUnfinishedReports_p.h
    ${JX_SUB_DIR}/JxUnfinishedReports.cpp
    ${JX_SUB_DIR}/JxReportDelivery.cpp
    ${JX_SUB_DIR}/JxRunReports_p.h
    ${JX_SUB_DIR}/JxRunReports.cpp
    ${JX_SUB_DIR}/JxFreezeWatch_p.h
    ${JX_SUB_DIR}/JxFreezeWatch.cpp
    ${JX_SUB_DIR}/JxLastRun_p.h
    ${JX_SUB_DIR}/JxLastRun.cpp)
list(APPEND JX_PUBLIC_HEADERS ${JX_SUB_DIR}/crRunEnds.h)
