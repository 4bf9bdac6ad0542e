# SPDX-License-Identifier: MIT
# The .qm files embedded in the library, so that crInstallTranslator needs no
# path. Under :/jxcrashrpt/translations.
if(NOT JXCRASHRPT_TRANSLATIONS)
    return()
endif()
set(JX_QRC ${CMAKE_CURRENT_BINARY_DIR}/jxcrashrpt_translations.qrc)
set(JX_QRC_CPP ${CMAKE_CURRENT_BINARY_DIR}/qrc_jxcrashrpt_translations.cpp)
set(JX_QRC_TEXT "<RCC>\n  <qresource prefix=\"/jxcrashrpt/translations\">\n")
foreach(qm IN LISTS JX_QM_FILES)
    get_filename_component(name ${qm} NAME)
    string(APPEND JX_QRC_TEXT "    <file alias=\"${name}\">${qm}</file>\n")
endforeach()
string(APPEND JX_QRC_TEXT "  </qresource>\n</RCC>\n")
file(CONFIGURE OUTPUT ${JX_QRC} CONTENT "${JX_QRC_TEXT}")
add_custom_command(OUTPUT ${JX_QRC_CPP}
    COMMAND Qt6::rcc --name jxcrashrpt_translations --output ${JX_QRC_CPP} ${JX_QRC}
    DEPENDS ${JX_QRC} ${JX_QM_FILES}
    VERBATIM)
target_sources(jx_ui PRIVATE ${JX_QRC_CPP})
set_source_files_properties(${JX_QRC_CPP} PROPERTIES SKIP_AUTOGEN ON)
target_compile_definitions(jx_ui PRIVATE JX_EMBEDDED_TRANSLATIONS)
add_dependencies(jx_ui jxcrashrpt_translations)
