# SPDX-License-Identifier: MIT
# The symbol store: debug files by build id, filled by uploads and from
# debuginfod servers, and the naming of a report's frames from them. No
# socket in it; the server calls it. Included from this folder's
# CMakeLists.txt.
if(NOT TARGET PkgConfig::LIBDW)
    return()
endif()
pkg_check_modules(DEBUGINFOD IMPORTED_TARGET libdebuginfod)
if(NOT DEBUGINFOD_FOUND)
    message(FATAL_ERROR "elfutils' libdebuginfod is required for the collector's symbol store (Debian: libdebuginfod-dev)")
endif()
add_library(jxcollector_symbols STATIC
    ${CMAKE_CURRENT_LIST_DIR}/JxSymbolStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JxSymbolStore.h
    ${CMAKE_CURRENT_LIST_DIR}/JxSymbolStore_symbolise.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JxSymbolStore_upload.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JxSymbolIngest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JxSymbolIngest.h)
target_include_directories(jxcollector_symbols PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(jxcollector_symbols PUBLIC jxcollector_index JXCrashRptInternal Qt6::Core PRIVATE PkgConfig::DEBUGINFOD PkgConfig::LIBDW)
# The service takes uploads of symbols and names frames at ingestion.
target_sources(jxcrash-collector PRIVATE ${CMAKE_CURRENT_LIST_DIR}/JxSymbolEndpoint.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JxSymbolEndpoint.h)
target_link_libraries(jxcrash-collector PRIVATE jxcollector_symbols)
target_compile_definitions(jxcrash-collector PRIVATE JX_COLLECTOR_SYMBOLS)
