# SPDX-License-Identifier: MIT
# Manual pages of the installed programs, made from their --help by
# help2man, so that a new option is documented where it is declared.
# JXCRASHRPT_MAN_PAGES: ON needs help2man, AUTO makes them when it is found.
set(JXCRASHRPT_MAN_PAGES AUTO CACHE STRING "Make and install the programs' manual pages (ON, OFF, AUTO)")
if(JXCRASHRPT_MAN_PAGES STREQUAL "OFF" OR NOT JXCRASHRPT_BUILD_TOOLS)
    return()
endif()
if(JXCRASHRPT_MAN_PAGES STREQUAL "ON")
    find_program(HELP2MAN help2man REQUIRED)
else()
    find_program(HELP2MAN help2man)
    if(NOT HELP2MAN)
        message(STATUS "JXCrashRpt: no manual pages, help2man not found (Debian: help2man)")
        return()
    endif()
endif()

# Where the install puts them, as for the rest of the build tree.
set(JX_MAN_DIR ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_MANDIR}/man1)
set(JX_MAN_PAGES)
# program|one line for the NAME section
foreach(entry
        "jxcrash-collector|collection service for JXCrashRpt crash reports"
        "jxcrash-symbolize|print a JXCrashRpt crash log's stack with functions and source lines")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 program)
    list(GET entry 1 summary)
    if(NOT TARGET ${program})
        continue()
    endif()
    set(page ${JX_MAN_DIR}/${program}.1)
    # Run by name from its folder, so that the page shows no build path.
    add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${JX_MAN_DIR}
        COMMAND ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:${program}>:$ENV{PATH}" QT_QPA_PLATFORM=offscreen
            ${HELP2MAN} --no-info --no-discard-stderr --name=${summary} --output=${page} ${program}
        DEPENDS ${program}
        COMMENT "Manual page of ${program}"
        VERBATIM)
    list(APPEND JX_MAN_PAGES ${page})
    if(JXCRASHRPT_INSTALL)
        install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endforeach()
add_custom_target(jx_man_pages ALL DEPENDS ${JX_MAN_PAGES})
