# SPDX-License-Identifier: MIT
list(APPEND JX_SOURCES
    ${JX_SUB_DIR}/JxMailCodecOutput_p.h
    ${JX_SUB_DIR}/JxCodecIsa_p.h
    ${JX_SUB_DIR}/JxCodecIsa.cpp
    ${JX_SUB_DIR}/JxBase64Simd_p.h
    ${JX_SUB_DIR}/JxBase64Simd.cpp
    ${JX_SUB_DIR}/JxFormBase64_p.h
    ${JX_SUB_DIR}/JxFormBase64.cpp
    ${JX_SUB_DIR}/JxMailCodec.cpp
    ${JX_SUB_DIR}/JxMailPassThroughCodec.cpp
    ${JX_SUB_DIR}/JxMailLineEndingCodec.cpp
    ${JX_SUB_DIR}/JxMailBase64Codec.cpp
    ${JX_SUB_DIR}/JxMailQuotedPrintableCodec.cpp)
list(APPEND JX_PUBLIC_HEADERS
    ${JX_SUB_DIR}/JxMailCodec.h
    ${JX_SUB_DIR}/JxMailPassThroughCodec.h
    ${JX_SUB_DIR}/JxMailLineEndingCodec.h
    ${JX_SUB_DIR}/JxMailBase64Codec.h
    ${JX_SUB_DIR}/JxMailQuotedPrintableCodec.h)
