# Each program prints "<name> <version>" for --version, with the version of
# debian/changelog's newest entry as dpkg-parsechangelog reads it.
#   cmake -DPARSE=dpkg-parsechangelog -DCHANGELOG=... -DPROGRAMS=name=path|... [-DEMULATOR=...] -P check-version.cmake
cmake_minimum_required(VERSION 3.16)
if(NOT PARSE)
  message("SKIPPED: dpkg-parsechangelog (dpkg-dev) is not installed")
  return()
endif()
execute_process(COMMAND ${PARSE} -l ${CHANGELOG} -S Version RESULT_VARIABLE rc OUTPUT_VARIABLE version
                ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR version STREQUAL "")
  message(FATAL_ERROR "dpkg-parsechangelog ${CHANGELOG}: status ${rc}: ${err}")
endif()
string(REPLACE "|" ";" programs "${PROGRAMS}")
list(LENGTH programs n)
if(n EQUAL 0)
  message(FATAL_ERROR "no program to check")
endif()
foreach(entry IN LISTS programs)
  string(REGEX MATCH "^([^=]+)=(.*)$" m "${entry}")
  set(name ${CMAKE_MATCH_1})
  execute_process(COMMAND ${EMULATOR} ${CMAKE_MATCH_2} --version RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "${name} ${version}\n")
    message(SEND_ERROR "${name} --version: status ${rc}, printed '${out}${err}'; debian/changelog has ${version}")
  else()
    message(STATUS "${name} ${version}: as debian/changelog")
  endif()
endforeach()
