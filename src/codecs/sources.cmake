list(APPEND JX_SOURCES
    ${JX_SUB_DIR}/JxMailCodec.cpp)
list(APPEND JX_PUBLIC_HEADERS
    ${JX_SUB_DIR}/JxMailCodec.h
    ${JX_SUB_DIR}/JxMailPassThroughCodec.h
    ${JX_SUB_DIR}/JxMailLineEndingCodec.h
    ${JX_SUB_DIR}/JxMailBase64Codec.h
    ${JX_SUB_DIR}/JxMailQuotedPrintableCodec.h)
