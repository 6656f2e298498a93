# SPDX-License-Identifier: MIT
# Writes the installed deployment file from the example: every key of the example, switched off
# and without its value; sections and comments as they are. Keys added to the example arrive here
# by themselves.
#   cmake -DEXAMPLE=<vantrel.ini.example> -DINSTALLED_EXAMPLE=<its installed path>
#         -DOUTPUT=<file> -P conffile.cmake
include(${CMAKE_CURRENT_LIST_DIR}/lines.cmake)

set(text "; Every key is switched off here: remove the \";\" before a key and give it a value.\n")
string(APPEND text "; ${INSTALLED_EXAMPLE} shows example values.\n;\n")
vantrel_read_lines("${EXAMPLE}" lines)
foreach(encoded IN LISTS lines)
    vantrel_line_text("${encoded}" line)
    string(STRIP "${line}" stripped)
    # A key line as the program reads one: not a comment, not a section, holding "=".
    if(stripped MATCHES "^[^;#[][^=]*=")
        string(REGEX REPLACE "=.*" "" key "${stripped}")
        string(STRIP "${key}" key)
        set(line ";${key}=")
    endif()
    string(APPEND text "${line}\n")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
