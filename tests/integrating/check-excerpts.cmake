# The guide's code excerpts are the example's code: every block
#   <!-- excerpt: FILE NAME -->
#   ```c
#   ...
#   ```
# of the guide must equal the lines between "/* guide: NAME */" and
# "/* guide: end */" of FILE (relative to SOURCE_ROOT), and every such region
# of FILE must appear in the guide.
#   cmake -DGUIDE=docs/integrating.md -DSOURCE_ROOT=. -P check-excerpts.cmake

cmake_minimum_required(VERSION 3.16)

# The text of `file` between the line "/* guide: name */" and the next
# "/* guide: end */" line.
function(region file name out)
  file(READ ${file} text)
  set(open "/* guide: ${name} */\n")
  string(FIND "${text}" "${open}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${file}: no region '${name}'")
  endif()
  string(LENGTH "${open}" n)
  math(EXPR start "${start} + ${n}")
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "/* guide: end */" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${file}: region '${name}' has no end")
  endif()
  string(SUBSTRING "${rest}" 0 ${end} body)
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

file(READ ${GUIDE} guide)
set(seen "")
set(checked 0)
set(rest "${guide}")
while(TRUE)
  string(FIND "${rest}" "<!-- excerpt: " at)
  if(at EQUAL -1)
    break()
  endif()
  string(SUBSTRING "${rest}" ${at} -1 rest)
  if(NOT rest MATCHES "^<!-- excerpt: ([^ ]+) ([^ ]+) -->\n```c\n")
    message(FATAL_ERROR "${GUIDE}: an excerpt marker must be followed by a ```c block")
  endif()
  set(file ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  string(LENGTH "${CMAKE_MATCH_0}" n)
  string(SUBSTRING "${rest}" ${n} -1 rest)
  string(FIND "${rest}" "```" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${GUIDE}: excerpt '${name}' has no closing ```")
  endif()
  string(SUBSTRING "${rest}" 0 ${end} shown)
  string(SUBSTRING "${rest}" ${end} -1 rest)
  region(${SOURCE_ROOT}/${file} ${name} code)
  if(NOT shown STREQUAL code)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/excerpt-${name}.guide "${shown}")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/excerpt-${name}.source "${code}")
    message(SEND_ERROR "${GUIDE}: excerpt '${name}' differs from ${file} "
                       "(both written to excerpt-${name}.* in the current directory)")
  endif()
  list(APPEND seen "${file}:${name}")
  math(EXPR checked "${checked} + 1")
endwhile()

# Every region of the files the guide quotes is quoted.
set(files "")
foreach(entry IN LISTS seen)
  string(REGEX REPLACE ":.*" "" f "${entry}")
  list(APPEND files ${f})
endforeach()
list(REMOVE_DUPLICATES files)
foreach(f IN LISTS files)
  file(STRINGS ${SOURCE_ROOT}/${f} markers REGEX "^/\\* guide: [^ ]+ \\*/$")
  foreach(m IN LISTS markers)
    string(REGEX REPLACE "^/\\* guide: ([^ ]+) \\*/$" "\\1" name "${m}")
    if(NOT name STREQUAL "end" AND NOT "${f}:${name}" IN_LIST seen)
      message(SEND_ERROR "${GUIDE}: region '${name}' of ${f} is not in the guide")
    endif()
  endforeach()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "${GUIDE}: no excerpts found")
endif()
message(STATUS "${checked} excerpts match their source")
