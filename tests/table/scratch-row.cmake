cmake_minimum_required(VERSION 3.16)
# Adding a setting by docs/adding-a-setting.md, end to end, in a scratch copy
# of the tree: WideDynamicRange.Level, a member that the table lists without
# a key, gets the key LUMO_KEY_SCRATCH_LEVEL and the image-control property
# ScratchLevel (a writable NUMBER, 0..100, 50 in the profile).  Exactly these
# are touched: the header's enumeration, the row, the shipped image-control
# profile and map-test's literal copy of the map tables.  Then the copy is
# built (its build tree is kept for the next run), scratch_member.py finds the
# member in lumo-imaging's options, set and settings and in the server's
# GetOptions, SetImagingSettings and GetImagingSettings, and the copy's whole
# suite runs (but its soak runs, the attack table, the discovery namespaces
# and this test).
#   cmake -DSRC=<source> -DWORK=<dir> -DGENERATOR=.. -DCC=.. -DCXX=.. [-DMAKE=..]
#         [-DTOOLCHAIN=..] -DSHARED=<shared dir> -DPYTHON=<python3> -DJOBS=N -P scratch-row.cmake
find_program(gsoap soapcpp2)
if(NOT gsoap OR NOT PYTHON)
  message("SKIPPED: the end-to-end check needs the reference server (gSOAP) and python3 (scripts/setup.sh test)")
  return()
endif()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(LENGTH "${out}" n)
    if(n GREATER 20000)
      math(EXPR from "${n} - 20000")
      string(SUBSTRING "${out}" ${from} -1 out)
    endif()
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# The copy: every top-level entry but build trees and git's folder.  Files
# keep their times, and the four edited files are written only when their
# text changes, so that a kept build tree rebuilds only what changed.
set(tree ${WORK}/tree)
set(edited include/lumo-imaging.h src/map/settings.def sim/profiles/image-control.json
           tests/snapshot/map-test.cpp)
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${SRC} ${SRC}/* ${SRC}/.[a-z]*)
file(MAKE_DIRECTORY ${tree})
foreach(e ${entries})
  if(e MATCHES "^(build.*|\\.git)$" OR IS_SYMLINK ${SRC}/${e})
    continue()
  endif()
  if(IS_DIRECTORY ${SRC}/${e})
    file(COPY ${SRC}/${e} DESTINATION ${tree} PATTERN "__pycache__" EXCLUDE)
  elseif(NOT e IN_LIST edited)
    file(COPY ${SRC}/${e} DESTINATION ${tree})
  endif()
endforeach()

# Edits `file` of the source into the copy: `from` (a regular expression)
# becomes `to`, which must change the text.
function(edit file from to)
  file(READ ${SRC}/${file} text)
  string(REGEX REPLACE "${from}" "${to}" changed "${text}")
  if(changed STREQUAL text)
    message(FATAL_ERROR "${file}: nothing matches ${from}")
  endif()
  file(WRITE ${WORK}/${file}.new "${changed}")
  configure_file(${WORK}/${file}.new ${tree}/${file} COPYONLY)
endfunction()

# 1. The key, after the last.
edit(include/lumo-imaging.h "LUMO_KEY_LAST = (LUMO_KEY_[A-Z_]+)"
     "LUMO_KEY_SCRATCH_LEVEL = \\1 + 1,\n  LUMO_KEY_LAST = LUMO_KEY_SCRATCH_LEVEL")
# 2. The row: WideDynamicRange.Level with its key, property and option.
edit(src/map/settings.def
     "LUMO_SETTING\\(-1, LUMO_NO_PROPERTY, LUMO_NO_PROPERTY,[ \n]*\"WideDynamicRange\\.Level\"[^\n]*\n[^\n]*\n[^\n]*\"\\)"
     "LUMO_SETTING(LUMO_KEY_SCRATCH_LEVEL, LUMO_PROPERTY(\"ScratchLevel\", LEGACY), LUMO_NO_PROPERTY,
             \"WideDynamicRange.Level\", NUMBER, NONE, WRITABLE,
             LUMO_AT(WideDynamicRange, Level), PLAIN, LUMO_OPTION(RANGE, WideDynamicRange, Level), NONE,
             \"wide dynamic range level, in the daemon's steps (its range)\")")
# 3. The profile: the property with a range, beside WDR.
edit(sim/profiles/image-control.json "(\n *\"WDR\": *{[^\n]*\n)"
     "\\1    \"ScratchLevel\": {\"value\": 50, \"range\": [0, 100]},\n")
# 4. map-test's copy: the new key's line before the line of the key after it.
file(READ ${SRC}/tests/snapshot/map-test.cpp text)
if(NOT text MATCHES "\n    {([0-9]+), nullptr, nullptr},\n};")
  message(FATAL_ERROR "tests/snapshot/map-test.cpp: kKeys does not end with the key after the last")
endif()
set(key ${CMAKE_MATCH_1})
math(EXPR next "${key} + 1")
edit(tests/snapshot/map-test.cpp "\n    {${key}, nullptr, nullptr},\n};"
     "\n    {${key}, \"ScratchLevel\", nullptr},\n    {${next}, nullptr, nullptr},\n};")
message(STATUS "the copy: key ${key}, its row, the profile and map-test's copy")

# Build everything in the copy.
set(build ${WORK}/build)
set(args -S ${tree} -B ${build} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_BUILD_TESTS=ON
         -DLUMO_BUILD_BENCHMARKS=ON -DLUMO_SHARED_DIR=${SHARED})
if(MAKE)
  list(APPEND args -DCMAKE_MAKE_PROGRAM=${MAKE})
endif()
if(TOOLCHAIN)
  list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
else()
  list(APPEND args -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX})
endif()
run("configuring the copy" ${CMAKE_COMMAND} ${args})
run("building the copy" ${CMAKE_COMMAND} --build ${build} -j ${JOBS})

# The new member on the simulator, through the tool and the server.
set(env LUMO_HARNESS_DIR=${tree}/tests/server LUMO_SERVER=${build}/server/lumo-onvif-server
        LUMO_SIM=${build}/sim/lumo-camera-sim LUMO_TOOL=${build}/tools/lumo-imaging
        LUMO_PROFILES=${tree}/sim/profiles LUMO_ONVIF=${tree}/third_party/onvif
        LUMO_PRIVATE_BUS=${tree}/scripts/private-bus.sh LUMO_SCRATCH_RECORD=WideDynamicRange
        LUMO_SCRATCH_MEMBER=Level)
run("the new member end to end" ${CMAKE_COMMAND} -E env ${env} ${PYTHON} ${tree}/tests/table/scratch_member.py)
message(STATUS "${last_output}")

# The copy's whole suite, but the attack table and the discovery namespaces:
# they do not read the table, and the attack table's CPU rows, run beside the
# main suite's own, measure the load of two suites rather than the server.
run("the copy's suite" ctest --test-dir ${build} -j ${JOBS} --timeout 300 -LE "soak|scratch|attack|netns"
    --output-on-failure)
string(REGEX MATCH "[0-9]+% tests passed[^\n]*" summary "${last_output}")
message(STATUS "the copy's suite: ${summary}")
