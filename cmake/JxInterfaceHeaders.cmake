# SPDX-License-Identifier: MIT
# jx_interface_headers(SUBDIR header...)
# Copies headers into the build tree's interface folder under SUBDIR, so that
# consumers of the build tree reach exactly what the install gives them, and
# installs them there when the install rules are on.
function(jx_interface_headers subdir)
    set(folder ${JX_INTERFACE_INCLUDE_DIR}/${subdir})
    set(names)
    foreach(header IN LISTS ARGN)
        get_filename_component(name ${header} NAME)
        list(APPEND names ${name})
        configure_file(${header} ${folder}/${name} COPYONLY)
    endforeach()
    # A header taken out of the interface leaves the folder too.
    file(GLOB staged RELATIVE ${folder} ${folder}/*)
    foreach(name IN LISTS staged)
        if(NOT name IN_LIST names)
            file(REMOVE ${folder}/${name})
        endif()
    endforeach()
    if(JXCRASHRPT_INSTALL)
        install(FILES ${ARGN} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${subdir} COMPONENT Development)
    endif()
endfunction()
