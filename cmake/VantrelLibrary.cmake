# SPDX-License-Identifier: MIT
# vantrel_add_library(<name> SOURCES <file>... [CONFIGURE <file>.in...]
#                     [LOG_CATEGORY <category> <symbol> <description>])
#
# One of the program's libraries, with a public include folder of its own: each header it lists
# is linked, under its path in the source tree, into ${CMAKE_BINARY_DIR}/include/<name>, and that
# folder is the library's PUBLIC include directory. `#include "capture/video_sources.h"` therefore
# builds only in code that links vantrel_capture, and only for the headers vantrel_capture lists.
# Each CONFIGURE template <folder>/<file>.in is configured (@VAR@ only) into the same folder as
# <folder>/<file>. A library with .ui forms among its sources gets AUTOUIC, and its generated
# ui_*.h headers are public as well, since its own headers include them.
# Without compiled sources the library is an INTERFACE library (headers only).
# LOG_CATEGORY is the library's Qt logging category, declared once: its <folder>/log.h and
# log.cpp (the C++ <symbol> in namespace vantrel::<folder>) are made from cmake/log.*.in, and the
# category and its <description> go into the installed categories file (packaging/), whose
# descriptions the README's Logging table repeats (checked by tests/e2e/install_test.sh).
function(vantrel_add_library name)
    cmake_parse_arguments(L "" "" "SOURCES;CONFIGURE;LOG_CATEGORY" ${ARGN})
    set(root ${CMAKE_BINARY_DIR}/include/${name})
    set(published)
    if(L_LOG_CATEGORY)
        list(LENGTH L_LOG_CATEGORY count)
        if(NOT count EQUAL 3)
            message(FATAL_ERROR "${name}: LOG_CATEGORY takes <category> <symbol> <description>")
        endif()
        list(GET L_LOG_CATEGORY 0 VANTREL_LOG_CATEGORY)
        list(GET L_LOG_CATEGORY 1 VANTREL_LOG_SYMBOL)
        list(GET L_LOG_CATEGORY 2 description)
        cmake_path(RELATIVE_PATH CMAKE_CURRENT_SOURCE_DIR BASE_DIRECTORY ${CMAKE_SOURCE_DIR}
                   OUTPUT_VARIABLE VANTREL_LOG_FOLDER)
        string(REPLACE "/" "::" VANTREL_LOG_NAMESPACE "vantrel/${VANTREL_LOG_FOLDER}")
        set(header ${root}/${VANTREL_LOG_FOLDER}/log.h)
        # An older build linked the folder's own log.h here: write a file, not through the link.
        if(IS_SYMLINK ${header})
            file(REMOVE ${header})
        endif()
        configure_file(${PROJECT_SOURCE_DIR}/cmake/log.h.in ${header} @ONLY)
        configure_file(${PROJECT_SOURCE_DIR}/cmake/log.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/log.cpp
                       @ONLY)
        list(APPEND published ${header})
        list(APPEND L_SOURCES ${CMAKE_CURRENT_BINARY_DIR}/log.cpp)
        set_property(GLOBAL APPEND PROPERTY VANTREL_LOG_CATEGORIES
                     "${VANTREL_LOG_CATEGORY} ${description}")
    endif()
    set(compiled FALSE)
    set(forms FALSE)
    foreach(file IN LISTS L_SOURCES L_CONFIGURE)
        cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE
                   OUTPUT_VARIABLE absolute)
        cmake_path(RELATIVE_PATH absolute BASE_DIRECTORY ${CMAKE_SOURCE_DIR}
                   OUTPUT_VARIABLE relative)
        if(file IN_LIST L_CONFIGURE)
            string(REGEX REPLACE "\\.in$" "" relative ${relative})
            configure_file(${absolute} ${root}/${relative} @ONLY)
            list(APPEND published ${root}/${relative})
        elseif(file MATCHES "\\.h$")
            cmake_path(GET relative PARENT_PATH folder)
            file(MAKE_DIRECTORY ${root}/${folder})
            file(CREATE_LINK ${absolute} ${root}/${relative} SYMBOLIC)
            list(APPEND published ${root}/${relative})
        elseif(file MATCHES "\\.(c|cpp)$")
            set(compiled TRUE)
        elseif(file MATCHES "\\.ui$")
            set(forms TRUE)
        endif()
    endforeach()
    # A header that an earlier configure published and this one does not (moved to another
    # library, removed) must not stay includable.
    file(GLOB_RECURSE stale LIST_DIRECTORIES false ${root}/*)
    if(published)
        list(REMOVE_ITEM stale ${published})
    endif()
    if(stale)
        file(REMOVE ${stale})
    endif()

    if(compiled)
        add_library(${name} STATIC ${L_SOURCES})
        target_include_directories(${name} PUBLIC ${root})
    else()
        add_library(${name} INTERFACE ${L_SOURCES})
        target_include_directories(${name} INTERFACE ${root})
    endif()
    if(forms)
        set_target_properties(${name} PROPERTIES AUTOUIC ON)
        target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/include)
    endif()
endfunction()
