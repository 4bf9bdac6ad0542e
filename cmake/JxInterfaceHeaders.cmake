# jx_interface_headers(SUBDIR header...)
# Copies headers into the build tree's interface folder under SUBDIR, so that
# consumers of the build tree reach exactly what the install gives them, and
# installs them there when the install rules are on.
function(jx_interface_headers subdir)
    foreach(header IN LISTS ARGN)
        get_filename_component(name ${header} NAME)
        configure_file(${header} ${JX_INTERFACE_INCLUDE_DIR}/${subdir}/${name} COPYONLY)
    endforeach()
    if(JXCRASHRPT_INSTALL)
        install(FILES ${ARGN} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${subdir})
    endif()
endfunction()
