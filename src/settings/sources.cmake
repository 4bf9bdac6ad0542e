# SPDX-License-Identifier: MIT
list(APPEND JX_SOURCES
    ${JX_SUB_DIR}/PersistentSettingsService.cpp)
list(APPEND JX_PUBLIC_HEADERS
    ${JX_SUB_DIR}/PersistentSettingsService.h)
