# SPDX-License-Identifier: MIT
# Text files line by line. A CMake list splits at ";" and also treats "[", "]" and "\" specially,
# so a line holding them would come apart: vantrel_read_lines() hands out each line with these
# four characters stood in for, and vantrel_line_text() puts them back.

string(ASCII 1 _vantrel_semicolon)
string(ASCII 2 _vantrel_open)
string(ASCII 3 _vantrel_close)
string(ASCII 4 _vantrel_backslash)

function(vantrel_read_lines file out)
    file(READ "${file}" text)
    string(REPLACE "\\" "${_vantrel_backslash}" text "${text}")
    string(REPLACE ";" "${_vantrel_semicolon}" text "${text}")
    string(REPLACE "[" "${_vantrel_open}" text "${text}")
    string(REPLACE "]" "${_vantrel_close}" text "${text}")
    string(REGEX REPLACE "\n$" "" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(vantrel_line_text line out)
    string(REPLACE "${_vantrel_semicolon}" ";" line "${line}")
    string(REPLACE "${_vantrel_open}" "[" line "${line}")
    string(REPLACE "${_vantrel_close}" "]" line "${line}")
    string(REPLACE "${_vantrel_backslash}" "\\" line "${line}")
    set(${out} "${line}" PARENT_SCOPE)
endfunction()
