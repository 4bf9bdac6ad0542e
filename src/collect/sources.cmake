# SPDX-License-Identifier: MIT
list(APPEND JX_SOURCES
    ${JX_SUB_DIR}/CJxBacktrace.cpp
    ${JX_SUB_DIR}/CJxBacktrace_mailReport.cpp
    ${JX_SUB_DIR}/CJxCrashInfo.cpp
    ${JX_SUB_DIR}/JxCrashRecord_p.h
    ${JX_SUB_DIR}/JxCrashRecord.cpp
    ${JX_SUB_DIR}/JxFrameEnricher_p.h
    $<IF:$<BOOL:${LIBDW_FOUND}>,${JX_SUB_DIR}/JxFrameEnricher.cpp,${JX_SUB_DIR}/JxFrameEnricher_none.cpp>
    ${JX_SUB_DIR}/JxInlineFrames_p.h
    $<$<BOOL:${LIBDW_FOUND}>:${JX_SUB_DIR}/JxInlineFrames.cpp>
    ${JX_SUB_DIR}/JxRegisters_p.h
    ${JX_SUB_DIR}/JxRegisters.cpp
    ${JX_SUB_DIR}/JxFaultStart_p.h
    ${JX_SUB_DIR}/JxFaultStart.cpp
    ${JX_SUB_DIR}/JxThreadUnwinder_p.h
    $<$<BOOL:${LIBDW_FOUND}>:${JX_SUB_DIR}/JxThreadUnwinder.cpp>
    ${JX_SUB_DIR}/JxThreadUnwinder_writer.cpp
    ${JX_SUB_DIR}/JxFrameParser_p.h
    ${JX_SUB_DIR}/JxFrameParser.cpp)

list(APPEND JX_PUBLIC_HEADERS
    ${JX_SUB_DIR}/CJxBacktrace.h
    ${JX_SUB_DIR}/CJxCrashInfo.h)
