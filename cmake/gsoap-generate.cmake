# Runs wsdl2h and soapcpp2 for lumo_gsoap_binding() (LumoGsoap.cmake):
#   cmake -DWSDL2H= -DSOAPCPP2= -DGSOAP_SHARE= -DONVIF_DIR= -DOUT= -DWSDL=a|b
#         -DWSDL2H_OPTIONS=.. -DSOAPCPP2_OPTIONS=.. -DIMPORTS=.. -P gsoap-generate.cmake
foreach(v WSDL2H SOAPCPP2 GSOAP_SHARE ONVIF_DIR OUT WSDL)
  if(NOT ${v})
    message(FATAL_ERROR "gsoap-generate: ${v} not given")
  endif()
endforeach()
foreach(v WSDL WSDL2H_OPTIONS SOAPCPP2_OPTIONS IMPORTS)
  string(REPLACE "|" ";" ${v} "${${v}}")
endforeach()

# A fresh copy of the ONVIF files, the four remote imports pointed at the
# stand-ins (the vendored files themselves stay as they are).
set(copy ${OUT}/onvif)
file(REMOVE_RECURSE ${copy})
file(MAKE_DIRECTORY ${OUT})
file(COPY ${ONVIF_DIR}/ DESTINATION ${copy} FILES_MATCHING PATTERN "*.xsd" PATTERN "*.wsdl")
set(remote
  "https://www.w3.org/2005/05/xmlmime=xmlmime.xsd"
  "https://www.w3.org/2003/05/soap-envelope=soap-envelope.xsd"
  "https://www.w3.org/2004/08/xop/include=xop-include.xsd"
  "http://docs.oasis-open.org/wsn/b-2.xsd=wsn-b-2.xsd")
file(GLOB_RECURSE files ${copy}/ver*/*.xsd ${copy}/ver*/*.wsdl)
foreach(f ${files})
  file(READ ${f} text)
  set(changed FALSE)
  get_filename_component(dir ${f} DIRECTORY)
  foreach(r ${remote})
    string(REGEX REPLACE "=.*" "" url "${r}")
    string(REGEX REPLACE ".*=" "" local "${r}")
    string(FIND "${text}" "schemaLocation=\"${url}\"" at)
    if(at GREATER -1)
      file(RELATIVE_PATH rel ${dir} ${copy}/stand-ins/${local})
      string(REPLACE "schemaLocation=\"${url}\"" "schemaLocation=\"${rel}\"" text "${text}")
      set(changed TRUE)
    endif()
  endforeach()
  if(changed)
    file(WRITE ${f} "${text}")
  endif()
endforeach()

set(wsdl_paths "")
foreach(w ${WSDL})
  if(NOT EXISTS ${copy}/${w})
    message(FATAL_ERROR "gsoap-generate: no ${w} under ${ONVIF_DIR}")
  endif()
  list(APPEND wsdl_paths ${copy}/${w})
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${OUT} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gsoap-generate: ${what} failed (${rc}):\n${out}")
  endif()
endfunction()

file(REMOVE ${OUT}/onvif.h)
run(wsdl2h ${WSDL2H} ${WSDL2H_OPTIONS} -t ${GSOAP_SHARE}/WS/typemap.dat -o ${OUT}/onvif.h ${wsdl_paths})
if(IMPORTS)
  file(READ ${OUT}/onvif.h defs)
  set(lines "")
  foreach(i ${IMPORTS})
    string(APPEND lines "#import \"${i}\"\n")
  endforeach()
  file(WRITE ${OUT}/onvif.h "${lines}${defs}")
endif()
file(GLOB old ${OUT}/*.nsmap)
if(old)
  file(REMOVE ${old})
endif()
run(soapcpp2 ${SOAPCPP2} ${SOAPCPP2_OPTIONS} -d ${OUT} -I${GSOAP_SHARE}/import -I${GSOAP_SHARE}/plugin ${OUT}/onvif.h)

# soapcpp2 writes one namespace table per service, all alike: keep one
# under a fixed name.
file(GLOB nsmaps ${OUT}/*.nsmap)
list(REMOVE_ITEM nsmaps ${OUT}/soap.nsmap)
list(GET nsmaps 0 first)
configure_file(${first} ${OUT}/soap.nsmap COPYONLY)
