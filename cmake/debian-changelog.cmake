# SPDX-License-Identifier: MIT
# Turns CHANGELOG.md into a Debian changelog, the form that dpkg and lintian
# read for a native package's changelog.gz.
#   cmake -DIN=CHANGELOG.md -DOUT=changelog -DPACKAGE=fwload
#         -DMAINTAINER="Name <address>" -P debian-changelog.cmake
# CHANGELOG.md: "## VERSION - YYYY-MM-DD" headings, newest first, each
# followed by "- " items continued by lines indented two spaces. Anything
# else inside a release stops the conversion, so the file keeps that form.

foreach(_var IN ITEMS IN OUT PACKAGE MAINTAINER)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "debian-changelog: ${_var} is not set")
  endif()
endforeach()

# "Sat, 19 Dec 2026" for 2026 12 19 (Sakamoto's day of the week).
function(_rfc2822_day out year month day)
  set(_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR _index "${month} - 1")
  list(GET _offsets ${_index} _offset)
  set(_y ${year})
  if(month LESS 3)
    math(EXPR _y "${_y} - 1")
  endif()
  math(EXPR _weekday
       "(${_y} + ${_y} / 4 - ${_y} / 100 + ${_y} / 400 + ${_offset} + ${day}) % 7")
  set(_names Sun Mon Tue Wed Thu Fri Sat)
  list(GET _names ${_weekday} _weekday_name)
  set(_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET _months ${_index} _month_name)
  set(${out} "${_weekday_name}, ${day} ${_month_name} ${year}" PARENT_SCOPE)
endfunction()

file(READ "${IN}" _text)
# Semicolons would split the list of lines; they travel as a marker instead.
string(REPLACE ";" "@SEMICOLON@" _text "${_text}")
string(REPLACE "\n" ";" _lines "${_text}")

set(_out "")
set(_trailer "")
set(_in_release FALSE)
set(_line_number 0)
foreach(_line IN LISTS _lines)
  math(EXPR _line_number "${_line_number} + 1")
  if(_line MATCHES "^## ([0-9][0-9A-Za-z.+~-]*) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    set(_version ${CMAKE_MATCH_1})
    set(_year ${CMAKE_MATCH_2})
    math(EXPR _month "${CMAKE_MATCH_3}")  # "08" -> 8
    set(_day ${CMAKE_MATCH_4})
    string(APPEND _out "${_trailer}")
    _rfc2822_day(_date ${_year} ${_month} ${_day})
    string(APPEND _out "${PACKAGE} (${_version}) unstable; urgency=medium\n\n")
    set(_trailer "\n -- ${MAINTAINER}  ${_date} 12:00:00 +0000\n\n")
    set(_in_release TRUE)
  elseif(NOT _in_release OR _line STREQUAL "")
    # The title and the notes above the first release stay in the file.
  elseif(_line MATCHES "^- (.*)$")
    string(APPEND _out "  * ${CMAKE_MATCH_1}\n")
  elseif(_line MATCHES "^  (.*)$")
    string(APPEND _out "    ${CMAKE_MATCH_1}\n")
  else()
    message(FATAL_ERROR "${IN}:${_line_number}: not a release heading, "
                        "an item or an item's continuation: ${_line}")
  endif()
endforeach()
if(NOT _in_release)
  message(FATAL_ERROR "${IN}: no release heading (## VERSION - YYYY-MM-DD)")
endif()
# The last release's trailer ends the file with one newline, not two.
string(REGEX REPLACE "\n\n$" "\n" _trailer "${_trailer}")
string(APPEND _out "${_trailer}")
string(REPLACE "@SEMICOLON@" ";" _out "${_out}")
file(WRITE "${OUT}" "${_out}")
