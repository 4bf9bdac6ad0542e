# SPDX-License-Identifier: MIT
list(APPEND JX_SOURCES
    ${JX_SUB_DIR}/JxPrivateFiles_p.h
    ${JX_SUB_DIR}/JxPrivateFiles.cpp
    ${JX_SUB_DIR}/JxXmlText_p.h
    ${JX_SUB_DIR}/JxXmlText.cpp)
list(APPEND JX_PUBLIC_HEADERS
    ${JX_SUB_DIR}/JxReportFileList.h)
