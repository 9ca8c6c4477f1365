# A binding header that lacks a member the library uses, or holds one in a
# form the library cannot store, fails the library's build, and the first
# error names the member.  Each case edits a copy of open-records.h and
# compiles the settings reader against it; the unedited copy must compile.
#
# -DCXX=<compiler> -DROOT=<source tree> -DHEADER=<open-records.h>
# -DWORK=<scratch dir> -DINCLUDES=<dir>|<dir>...  (GLib's include dirs)
string(REPLACE "|" ";" includes "${INCLUDES}")
set(flags -std=c++17 -fsyntax-only -fno-exceptions -fno-rtti -I${ROOT}/src -I${ROOT}/include)
foreach(dir IN LISTS includes)
  list(APPEND flags -I${dir})
endforeach()
file(READ ${HEADER} original)
file(MAKE_DIRECTORY ${WORK})

# Compiles the reader against `text`; sets rc and the first error line.
function(compile name text)
  set(header ${WORK}/${name}.h)
  file(WRITE ${header} "${text}")
  execute_process(COMMAND ${CXX} ${flags} "-DLUMO_ONVIF_BINDING_HEADER=\"${header}\""
                          ${ROOT}/src/api/lumo-settings.cpp
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
  string(REGEX MATCH "[^\n]*error[^\n]*" first "${err}${out}")
  set(rc ${rc} PARENT_SCOPE)
  set(first "${first}" PARENT_SCOPE)
endfunction()

compile(unedited "${original}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the unedited binding does not compile: ${first}")
endif()

# Edits `from` into `to` in a copy of open-records.h and expects the build
# to fail with "ONVIF binding: <message>" as its first error.
set(failed FALSE)
function(expect_failure name from to message)
  string(FIND "${original}" "${from}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "${name}: open-records.h has no \"${from}\" to edit")
    set(failed TRUE PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "${from}" "${to}" edited "${original}")
  compile(${name} "${edited}")
  string(FIND "${first}" "ONVIF binding: ${message}" found)
  if(rc EQUAL 0)
    message(SEND_ERROR "${name}: compiled, but should fail with \"ONVIF binding: ${message}\"")
    set(failed TRUE PARENT_SCOPE)
  elseif(found EQUAL -1)
    message(SEND_ERROR "${name}: the first error should be \"ONVIF binding: ${message}\", it is: ${first}")
    set(failed TRUE PARENT_SCOPE)
  else()
    message(STATUS "${name}: ${first}")
  endif()
endfunction()

expect_failure(no-left "  float left;\n" ""
               "struct tt__Rectangle has no member left")
expect_failure(no-window "  struct tt__Rectangle *Window;\n" ""
               "struct tt__Exposure20 has no member Window")
expect_failure(no-extension "  struct tt__ImagingSettingsExtension20 *Extension;\n  char" "  char"
               "struct tt__ImagingSettings20 has no member Extension")
expect_failure(no-level "struct tt__NoiseReduction {\n  float Level;" "struct tt__NoiseReduction {"
               "struct tt__NoiseReduction has no member Level")
expect_failure(no-max "  float Max;\n" ""
               "struct tt__FloatRange has no member Max")
expect_failure(no-defogging "struct tt__Defogging {" "struct tt__Defogging_renamed {"
               "struct tt__Defogging is not defined")
expect_failure(float-mode "  enum tt__ExposureMode Mode;" "  float Mode;"
               "tt__Exposure20::Mode must be an enum or a 32-bit integer")
expect_failure(double-cell "  float *Brightness;" "  double *Brightness;"
               "tt__ImagingSettings20::Brightness must be float *")
expect_failure(mixed-edges "  float top;" "  float *top;"
               "the four edges of tt__Rectangle must have one type")
expect_failure(wrong-link "  struct tt__Defogging *Defogging;" "  struct tt__ToneCompensation *Defogging;"
               "tt__ImagingSettingsExtension203::Defogging must be struct tt__Defogging *")
if(failed)
  message(FATAL_ERROR "binding header check failed")
endif()
