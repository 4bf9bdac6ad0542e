list(APPEND JX_SOURCES
    ${JX_SUB_DIR}/CCrashHandler_ShowDialog.cpp)
