# SPDX-License-Identifier: MIT
# Translations of the library's texts. The .qm files go where the install
# puts them, in the build tree too, so a host finds them the same way in both.
if(NOT JXCRASHRPT_TRANSLATIONS)
    return()
endif()
set(JX_TS_FILES)
foreach(language de es fr it ja pl pt_BR ru zh_CN)
    list(APPEND JX_TS_FILES ${CMAKE_CURRENT_LIST_DIR}/translations/jxcrashrpt_${language}.ts)
endforeach()
set_source_files_properties(${JX_TS_FILES} PROPERTIES
    OUTPUT_LOCATION ${PROJECT_BINARY_DIR}/${JX_QM_SUBDIR})

# `cmake --build <dir> --target update_translations` refreshes the .ts files
# from every source of the library.
qt_add_lupdate(jx_ui TS_FILES ${JX_TS_FILES} SOURCES ${JX_ALL_SOURCES}
    OPTIONS -no-obsolete -locations none)

add_custom_target(jxcrashrpt_translations ALL)
qt_add_lrelease(jxcrashrpt_translations TS_FILES ${JX_TS_FILES}
    QM_FILES_OUTPUT_VARIABLE JX_QM_FILES)
