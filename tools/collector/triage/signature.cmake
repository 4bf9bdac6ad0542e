# SPDX-License-Identifier: MIT
# Signatures and the rules they are made by; the default rules file is
# compiled in and installed beside the collector for operators to copy.
add_library(jxcollector_signature STATIC
    ${CMAKE_CURRENT_LIST_DIR}/JxCrashFrame.h
    ${CMAKE_CURRENT_LIST_DIR}/JxCrashSignature.cpp ${CMAKE_CURRENT_LIST_DIR}/JxCrashSignature.h
    ${CMAKE_CURRENT_LIST_DIR}/JxSignatureRules.cpp ${CMAKE_CURRENT_LIST_DIR}/JxSignatureRules.h)
target_include_directories(jxcollector_signature PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(jxcollector_signature PUBLIC Qt6::Core)
qt_add_resources(jxcollector_signature jxcollector_signature_rules
    PREFIX /jxcollector BASE ${CMAKE_CURRENT_LIST_DIR}
    FILES ${CMAKE_CURRENT_LIST_DIR}/signature-rules.txt)
if(JXCRASHRPT_INSTALL AND JXCRASHRPT_BUILD_TOOLS)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/signature-rules.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/jxcrashrpt)
endif()
