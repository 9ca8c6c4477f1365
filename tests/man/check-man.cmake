# A program's manual page against the program itself: every option that
# --help lists is described in the page's OPTIONS section, the page has the
# sections a user looks for, and --version prints "<name> <version>".
#   cmake -DPROGRAM=... -DNAME=... -DVERSION=... -DPAGE=... -P check-man.cmake
# PROGRAM may be a ;-list (an emulator before the program).

cmake_minimum_required(VERSION 3.16)

execute_process(COMMAND ${PROGRAM} --help RESULT_VARIABLE rc OUTPUT_VARIABLE help ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NAME} --help failed (${rc}): ${err}")
endif()
# Options are the names at the start of an indented line of the listing,
# with a second spelling after a comma ("  -h, --help").
set(options "")
string(REGEX MATCHALL "\n[ \t]+-[^\n]*" lines "\n${help}")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^\n[ \t]+(-[A-Za-z0-9]|--[A-Za-z0-9][A-Za-z0-9-]*)(, (--[A-Za-z0-9][A-Za-z0-9-]*))?" m "${line}")
  if(m)
    list(APPEND options ${CMAKE_MATCH_1})
    if(CMAKE_MATCH_3)
      list(APPEND options ${CMAKE_MATCH_3})
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES options)
list(LENGTH options n)
if(n LESS 3)
  message(FATAL_ERROR "${NAME} --help lists only ${n} options (${options}): is its format still understood?\n${help}")
endif()

# The page as text: roff's escaped minus and font changes taken out.
file(READ ${PAGE} page)
string(REPLACE "\\-" "-" page "${page}")
string(REGEX REPLACE "\\\\f[BIRP]" "" page "${page}")
foreach(section NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES)
  if(NOT page MATCHES "\n\\.SH \"?${section}\"?\n")
    message(SEND_ERROR "${PAGE}: no section ${section}")
  endif()
endforeach()
string(FIND "${page}" "\n.SH OPTIONS\n" start)
string(SUBSTRING "${page}" ${start} -1 described)
string(SUBSTRING "${described}" 1 -1 rest)
string(FIND "${rest}" "\n.SH " end)
if(end GREATER -1)
  string(SUBSTRING "${described}" 0 ${end} described)
endif()
set(missing "")
foreach(option IN LISTS options)
  if(NOT described MATCHES "(^|[^A-Za-z0-9-])${option}([^A-Za-z0-9-]|$)")
    list(APPEND missing ${option})
  endif()
endforeach()
if(missing)
  message(SEND_ERROR "${PAGE}: OPTIONS does not describe ${missing}, which ${NAME} --help lists")
endif()

execute_process(COMMAND ${PROGRAM} --version RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "${NAME} ${VERSION}\n")
  message(SEND_ERROR "${NAME} --version: status ${rc}, printed '${out}${err}'; expected '${NAME} ${VERSION}'")
endif()
message(STATUS "${NAME}: ${n} options of --help described in ${PAGE}: ${options}")
