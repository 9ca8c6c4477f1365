cmake_minimum_required(VERSION 3.16)
# A quick look at the table's rules, in scratch copies of
# include/lumo-imaging.h and src/map/settings.def: a row with a key of its
# own reaches the library's map tables and the benchmark's key list
# (bad-rows.cpp, compiled against the copies), a member that the records lack
# does not compile in the imaging layer, and rows that break the table's
# rules fail to compile with the table's own message.  (scratch-row.cmake
# adds a real member and builds and runs everything.)
# Usage: cmake -DCXX=<compiler> -DSRC=<source dir> -DWORK=<scratch dir>
#              -DGLIB_DIRS=<include dirs, |-separated> -P bad-rows.cmake
string(REPLACE "|" ";" glib_dirs "${GLIB_DIRS}")
set(flags -std=c++17 -Wall -Wextra -Werror -fsyntax-only)
foreach(dir ${glib_dirs})
  list(APPEND flags -isystem ${dir})
endforeach()
# The scratch copies first; then the tree for everything else.
list(APPEND flags -I${WORK}/include -I${WORK} -I${WORK}/map -I${SRC}/src -I${SRC}/src/platform
     -I${SRC}/standin -I${SRC}/bench)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/include ${WORK}/map)
file(READ ${SRC}/include/lumo-imaging.h header)
file(READ ${SRC}/src/map/settings.def table)
file(COPY ${SRC}/src/map/settings-table.h ${SRC}/src/map/settings-members.h DESTINATION ${WORK}/map)

# 1. The header's enumeration: a key after the last, which becomes the last.
string(REGEX REPLACE "LUMO_KEY_LAST = (LUMO_KEY_[A-Z_]+)"
       "LUMO_KEY_SCRATCH = \\1 + 1,\n  LUMO_KEY_LAST = LUMO_KEY_SCRATCH" new_header "${header}")
if(new_header STREQUAL header)
  message(FATAL_ERROR "no 'LUMO_KEY_LAST = LUMO_KEY_...' in include/lumo-imaging.h")
endif()

# Writes the table with `row` before its closing #undefs.
function(write_table row)
  string(FIND "${table}" "#undef LUMO_ENUMERATION" at)
  if(at LESS 0)
    message(FATAL_ERROR "no '#undef LUMO_ENUMERATION' in src/map/settings.def")
  endif()
  string(SUBSTRING "${table}" 0 ${at} head)
  string(SUBSTRING "${table}" ${at} -1 tail)
  file(WRITE ${WORK}/map/settings.def "${head}${row}\n${tail}")
endfunction()

function(compile result output)
  execute_process(COMMAND ${CXX} ${flags} ${SRC}/tests/table/bad-rows.cpp
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} ${rc} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

# 2. One row.
file(WRITE ${WORK}/include/lumo-imaging.h "${new_header}")
write_table("LUMO_SETTING(LUMO_KEY_SCRATCH, LUMO_PROPERTY(\"ScratchSetting\", LEGACY), LUMO_NO_PROPERTY,
             \"Extension.Scratch.Level\", LEVEL, NONE, WRITABLE,
             LUMO_AT(Extension, Extension, Extension, Scratch, Level), PLAIN,
             LUMO_OPTION(FLAG, Extension, Extension, Extension, ScratchOptions, Level), NONE, \"a scratch level\")")
compile(rc out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the table with the scratch setting does not give what it should:\n${out}")
endif()
message(STATUS "the scratch setting is in the map tables and the benchmark's keys")

# 3. The imaging layer reads every member through the table's member column,
# so its build refuses a member that the records lack.
execute_process(COMMAND ${CXX} ${flags} -fno-exceptions -fno-rtti -I${SRC}/service ${SRC}/service/fields.cpp
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "service/fields.cpp compiled with a member that the records lack")
elseif(NOT out MATCHES "Scratch")
  message(FATAL_ERROR "service/fields.cpp failed on the scratch setting, but not for its member:\n${out}")
endif()
message(STATUS "the imaging layer refuses a member that the records lack")

# Rows against the rules: each fails to compile, naming settings.def.
set(bad_rows
  "without the header's key|LUMO_SETTING(LUMO_KEY_SCRATCH + 1, LUMO_PROPERTY(\"Other\", LEGACY), LUMO_NO_PROPERTY, \"Extension.Other.Level\", LEVEL, NONE, WRITABLE, LUMO_AT(Other, Level), PLAIN, LUMO_OPTION(FLAG, Other, Level), NONE, \"\")"
  "a key twice|LUMO_SETTING(LUMO_KEY_BRIGHTNESS, LUMO_PROPERTY(\"Other\", LEGACY), LUMO_NO_PROPERTY, \"Extension.Other.Level\", LEVEL, NONE, WRITABLE, LUMO_AT(Other, Level), PLAIN, LUMO_OPTION(FLAG, Other, Level), NONE, \"\")"
  "a mode without enumeration|LUMO_SETTING(LUMO_KEY_SCRATCH, LUMO_PROPERTY(\"Other\", LEGACY), LUMO_NO_PROPERTY, \"Extension.Other.Mode\", MODE, NONE, WRITABLE, LUMO_AT(Other, Mode), PLAIN, LUMO_OPTION(MODES, Other, Mode), NONE, \"\")"
  "a path twice|LUMO_SETTING(LUMO_KEY_SCRATCH, LUMO_PROPERTY(\"Other\", LEGACY), LUMO_NO_PROPERTY, \"Brightness\", NUMBER, NONE, WRITABLE, LUMO_AT(Other, Level), PLAIN, LUMO_OPTION(RANGE, Other, Level), NONE, \"\")"
  "a property without key|LUMO_SETTING(-1, LUMO_PROPERTY(\"Other\", LEGACY), LUMO_NO_PROPERTY, \"Extension.Other.Level\", LEVEL, NONE, READ_ONLY, LUMO_AT(Other, Level), NONE, LUMO_NO_OPTION, NONE, \"\")"
  "an offered setting without option|LUMO_SETTING(LUMO_KEY_SCRATCH, LUMO_PROPERTY(\"Other\", LEGACY), LUMO_NO_PROPERTY, \"Extension.Other.Level\", NUMBER, NONE, WRITABLE, LUMO_AT(Other, Level), PLAIN, LUMO_NO_OPTION, NONE, \"\")"
  "an option of the wrong kind|LUMO_SETTING(LUMO_KEY_SCRATCH, LUMO_PROPERTY(\"Other\", LEGACY), LUMO_NO_PROPERTY, \"Extension.Other.Level\", NUMBER, NONE, WRITABLE, LUMO_AT(Other, Level), PLAIN, LUMO_OPTION(FLAG, Other, Level), NONE, \"\")"
  "a key without a fill|LUMO_SETTING(LUMO_KEY_SCRATCH, LUMO_PROPERTY(\"Other\", LEGACY), LUMO_NO_PROPERTY, \"Extension.Other.Level\", NUMBER, NONE, WRITABLE, LUMO_AT(Other, Level), NONE, LUMO_OPTION(RANGE, Other, Level), NONE, \"\")")
set(faults "")
foreach(entry ${bad_rows})
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} what)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${entry}" ${bar} -1 row)
  write_table("${row}")
  compile(rc out)
  if(rc EQUAL 0)
    list(APPEND faults "${what}: compiled")
  elseif(NOT out MATCHES "static.assert[^\n]*settings\\.def: ")
    list(APPEND faults "${what}: failed without the table's message:\n${out}")
  else()
    message(STATUS "refused as it should be: ${what}")
  endif()
endforeach()
if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "${text}")
endif()
