# SPDX-License-Identifier: MIT
# Run by CPack between staging the install tree and packing it: CPACK_STRIP_FILES has stripped
# the symbols; the compilers' .comment (and any bare .note) go too, as dh_strip has it.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
    if(IS_SYMLINK "${file}")
        continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
        execute_process(
            COMMAND "${CPACK_VANTREL_STRIP}" --remove-section=.comment --remove-section=.note
                    "${file}"
            RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "${CPACK_VANTREL_STRIP} failed on ${file}")
        endif()
    endif()
endforeach()
