# The export check must fail on a header function that the version script
# does not list, and on a version-script name that the header lacks.  Each
# case runs check-exports.cmake on a copy of the real header or map with
# one line added, against the real library.
#   cmake -DHEADER=... -DMAP=... -DLIB=... -DNM=... -DWORK=... -P check-exports-faults.cmake
set(check ${CMAKE_CURRENT_LIST_DIR}/check-exports.cmake)
file(MAKE_DIRECTORY ${WORK})

cmake_minimum_required(VERSION 3.16)

# Runs the check; fails this script unless it fails with `expected` in its
# output.
function(expect_failure name header map expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -DHEADER=${header} -DMAP=${map} -DLIB=${LIB} -DNM=${NM}
                          -P ${check}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${out}${err}" "${expected}" at)
  if(rc EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "${name}: expected a failure naming \"${expected}\", got exit ${rc}:\n${out}${err}")
  endif()
  message(STATUS "${name}: refused as expected")
endfunction()

file(READ ${HEADER} header_text)
string(FIND "${header_text}" "#ifdef __cplusplus\n}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${HEADER}: no closing extern \"C\" block found")
endif()
string(SUBSTRING "${header_text}" 0 ${at} head)
string(SUBSTRING "${header_text}" ${at} -1 tail)
file(WRITE ${WORK}/extra-function.h "${head}gboolean lumo_not_in_map(LumoProperties *props,\n    gint32 key);\n${tail}")
expect_failure("header function not in the map" ${WORK}/extra-function.h ${MAP}
               "declared in the header but missing from the version script: lumo_not_in_map")

file(READ ${MAP} map_text)
string(REPLACE "global:\n" "global:\n    lumo_not_in_header;\n" map_text "${map_text}")
file(WRITE ${WORK}/extra-name.map "${map_text}")
expect_failure("map name not in the header" ${HEADER} ${WORK}/extra-name.map
               "in the version script but not declared in the header: lumo_not_in_header")
