# One export list: the functions declared in the public header, the global
# names of the version script and the defined dynamic symbols of the built
# library (nm -D --defined-only) must be the same set.
#   cmake -DHEADER=... -DMAP=... -DLIB=... -DNM=... [-DREADELF=...] -P check-exports.cmake
# Every difference is reported by name; any difference fails.

cmake_minimum_required(VERSION 3.16)

# Function names declared in a C header: comments, preprocessor lines and
# brace blocks (records, enumerations, the extern "C" block's braces) are
# dropped, then every remaining statement of the form "... name(...);" that
# is not a typedef declares `name`.
function(header_functions file out)
  file(READ ${file} text)
  # Block comments (CMake's regex has no lazy match, so by position).
  while(TRUE)
    string(FIND "${text}" "/*" start)
    if(start EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${text}" ${start} -1 rest)
    string(FIND "${rest}" "*/" len)
    if(len EQUAL -1)
      message(FATAL_ERROR "${file}: unterminated comment")
    endif()
    math(EXPR len "${len} + 2")
    string(SUBSTRING "${rest}" ${len} -1 rest)
    string(SUBSTRING "${text}" 0 ${start} head)
    set(text "${head} ${rest}")
  endwhile()
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\\1" text "${text}")
  # The extern "C" block holds the declarations: drop its opening brace, so
  # that only record bodies are brace blocks (its closing one goes below).
  string(REGEX REPLACE "extern \"C\"[ \t\r\n]*{" "" text "${text}")
  # Innermost brace blocks first, until none is left.
  while(text MATCHES "{[^{}]*}")
    string(REGEX REPLACE "{[^{}]*}" " " text "${text}")
  endwhile()
  string(REGEX REPLACE "[{}]" " " text "${text}")
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  # ';' would split a CMake list too; make statements list items.
  string(REPLACE ";" "\n" text "${text}")
  string(REPLACE "\n" ";" statements "${text}")
  set(names "")
  foreach(st IN LISTS statements)
    string(STRIP "${st}" st)
    if(st MATCHES "^typedef ")
      continue()
    endif()
    if(st MATCHES "([A-Za-z_][A-Za-z0-9_]*) ?\\(")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The names between "global:" and "local:" of a version script.
function(map_globals file out)
  file(READ ${file} text)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  if(NOT text MATCHES "global:(.*)local:")
    message(FATAL_ERROR "${file}: no global: ... local: section")
  endif()
  string(REPLACE ";" " " body "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" names "${body}")
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The defined dynamic symbols of a shared library; the version node itself
# (type A) is not a symbol of ours.
function(library_exports lib out)
  execute_process(COMMAND ${NM} -D --defined-only ${lib}
                  OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${lib}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^@ ]+)" AND NOT CMAKE_MATCH_1 STREQUAL "A")
      list(APPEND names ${CMAKE_MATCH_2})
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

set(failed FALSE)
# Reports every name of `a` that `b` lacks.
function(missing a b what)
  foreach(name IN LISTS ${a})
    if(NOT name IN_LIST ${b})
      message(SEND_ERROR "${what}: ${name}")
      set(failed TRUE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

header_functions(${HEADER} declared)
map_globals(${MAP} versioned)
library_exports(${LIB} exported)

list(LENGTH declared n)
if(n EQUAL 0)
  message(FATAL_ERROR "${HEADER}: no function declarations found")
endif()
list(REMOVE_DUPLICATES declared)
list(LENGTH declared n_unique)
if(NOT n EQUAL n_unique)
  message(SEND_ERROR "${HEADER}: a function is declared twice")
  set(failed TRUE)
endif()

missing(declared versioned "declared in the header but missing from the version script")
missing(versioned declared "in the version script but not declared in the header")
missing(declared exported "declared in the header but not exported by the library")
missing(exported declared "exported by the library but not declared in the header")

# With READELF: no dynamic relocation of the library names one of its own
# functions, that is, its calls of its exports bind inside it and no host
# definition of the same name can take their place.
if(READELF)
  execute_process(COMMAND ${READELF} -rW ${LIB} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${LIB}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  foreach(line IN LISTS lines)
    # "offset info type value name[@version] + addend"
    if(line MATCHES "^[0-9a-fA-F]+ +[0-9a-fA-F]+ +[A-Za-z0-9_]+ +[0-9a-fA-F]+ +([A-Za-z_][A-Za-z0-9_]*)"
       AND CMAKE_MATCH_1 IN_LIST declared)
      message(SEND_ERROR "the library calls its own ${CMAKE_MATCH_1} through a relocation")
      set(failed TRUE)
    endif()
  endforeach()
endif()

if(failed)
  message(FATAL_ERROR "export check failed")
endif()
message(STATUS "exports: the ${n} functions of the header, no other symbol")
