# gSOAP bindings of the vendored ONVIF files, generated at build time.
#
#   include(LumoGsoap)
#   lumo_gsoap_binding(<name>
#     OUTPUT_DIR <dir>
#     WSDL <file>...              # under third_party/onvif, e.g. ver20/imaging/wsdl/imaging.wsdl
#     [WSDL2H_OPTIONS <opt>...]   # default: -c -P -O4 (C, no xsd__anyType base, unused types left out)
#     [SOAPCPP2_OPTIONS <opt>...] # default: -c -S -L -x (C server side, no libraries, no sample XML)
#     [IMPORTS <file>...])        # gSOAP modules to #import into the definitions, e.g. wsse.h
#
# Generates into <dir>: soapStub.h, soapH.h, soapC.c, soapServer.c and/or
# soapClient.c (as soapcpp2's options say) and soap.nsmap (the namespace
# table).  Defines the target <name> (generation only), and sets
#   <name>_SOURCES      the generated .c files, to compile into a program
#   <name>_INCLUDE_DIRS <dir> plus gSOAP's import folder
#
# wsdl2h would fetch the remote imports of onvif.xsd over the network: it
# runs on a copy of third_party/onvif whose remote schemaLocations point at
# our stand-ins.  gSOAP and everything it generates is GPL-2.0-or-later:
# only test programs may use this, never the library we ship.
include_guard(GLOBAL)

find_program(LUMO_WSDL2H wsdl2h)
find_program(LUMO_SOAPCPP2 soapcpp2)
find_path(LUMO_GSOAP_SHARE NAMES WS/typemap.dat PATHS /usr/share/gsoap /usr/local/share/gsoap
          NO_CMAKE_FIND_ROOT_PATH)

function(lumo_gsoap_binding name)
  cmake_parse_arguments(G "" "OUTPUT_DIR" "WSDL;WSDL2H_OPTIONS;SOAPCPP2_OPTIONS;IMPORTS" ${ARGN})
  if(NOT LUMO_WSDL2H OR NOT LUMO_SOAPCPP2 OR NOT LUMO_GSOAP_SHARE)
    message(FATAL_ERROR "lumo_gsoap_binding: wsdl2h, soapcpp2 and gSOAP's share folder are needed "
                        "(Debian: gsoap and libgsoap-dev; scripts/setup.sh installs them)")
  endif()
  if(NOT G_OUTPUT_DIR OR NOT G_WSDL)
    message(FATAL_ERROR "lumo_gsoap_binding(${name}): OUTPUT_DIR and WSDL are required")
  endif()
  if(NOT DEFINED G_WSDL2H_OPTIONS)
    set(G_WSDL2H_OPTIONS -c -P -O4)
  endif()
  if(NOT DEFINED G_SOAPCPP2_OPTIONS)
    set(G_SOAPCPP2_OPTIONS -c -S -L -x)
  endif()

  set(outputs ${G_OUTPUT_DIR}/soapStub.h ${G_OUTPUT_DIR}/soapH.h ${G_OUTPUT_DIR}/soapC.c
              ${G_OUTPUT_DIR}/soap.nsmap)
  set(sources ${G_OUTPUT_DIR}/soapC.c)
  # soapcpp2 writes the server side for -S, the client side for -C, both otherwise.
  if(NOT "-C" IN_LIST G_SOAPCPP2_OPTIONS)
    list(APPEND outputs ${G_OUTPUT_DIR}/soapServer.c)
    list(APPEND sources ${G_OUTPUT_DIR}/soapServer.c)
  endif()
  if(NOT "-S" IN_LIST G_SOAPCPP2_OPTIONS)
    list(APPEND outputs ${G_OUTPUT_DIR}/soapClient.c)
    list(APPEND sources ${G_OUTPUT_DIR}/soapClient.c)
  endif()

  # This project's copy, also when a tree that includes the project calls this.
  get_filename_component(onvif "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../third_party/onvif" ABSOLUTE)
  file(GLOB_RECURSE schema_files CONFIGURE_DEPENDS ${onvif}/*.xsd ${onvif}/*.wsdl)
  # Lists travel to the script joined with '|' (';' would split the argument).
  set(generate ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gsoap-generate.cmake)
  string(REPLACE ";" "|" wsdl "${G_WSDL}")
  string(REPLACE ";" "|" wopts "${G_WSDL2H_OPTIONS}")
  string(REPLACE ";" "|" sopts "${G_SOAPCPP2_OPTIONS}")
  string(REPLACE ";" "|" imports "${G_IMPORTS}")
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -DWSDL2H=${LUMO_WSDL2H} -DSOAPCPP2=${LUMO_SOAPCPP2}
            -DGSOAP_SHARE=${LUMO_GSOAP_SHARE} -DONVIF_DIR=${onvif} -DOUT=${G_OUTPUT_DIR}
            "-DWSDL=${wsdl}" "-DWSDL2H_OPTIONS=${wopts}" "-DSOAPCPP2_OPTIONS=${sopts}"
            "-DIMPORTS=${imports}" -P ${generate}
    DEPENDS ${schema_files} ${generate}
    COMMENT "gSOAP binding ${name}: wsdl2h ${G_WSDL2H_OPTIONS}, soapcpp2 ${G_SOAPCPP2_OPTIONS}"
    VERBATIM)
  add_custom_target(${name} DEPENDS ${outputs})
  # Generated code is gSOAP's, not ours: no warnings, and a light
  # optimisation, since soapC.c is large and compile time counts.
  set_source_files_properties(${sources} PROPERTIES GENERATED TRUE COMPILE_OPTIONS "-w;-O1;-g0")
  set(${name}_SOURCES ${sources} PARENT_SCOPE)
  set(${name}_INCLUDE_DIRS ${G_OUTPUT_DIR} ${LUMO_GSOAP_SHARE}/import ${LUMO_GSOAP_SHARE}/plugin PARENT_SCOPE)
endfunction()
