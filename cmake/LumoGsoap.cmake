# gSOAP bindings of the vendored ONVIF files, generated at build time: the
# one generation path of the reference server and the gSOAP test builds.
#
#   include(LumoGsoap)
#   lumo_gsoap_binding(<name>
#     OUTPUT_DIR <dir>
#     [DEVICE <operation>... | ALL]    # the operations served of each service:
#     [MEDIA <operation>... | ALL]     # only these are bound (and their
#     [IMAGING <operation>... | ALL]   # messages); a service not named is left out
#     [NO_OPEN_CONTENT]                # wsdl2h -x: no xs:any/anyAttribute members
#     [IMPORTS <module>...])           # gSOAP modules #imported into the
#                                      # definitions, e.g. wsse.h
#
# Without NO_OPEN_CONTENT the binding is gSOAP's default one, with open
# content.  Generates into <dir> (C, server side): soapStub.h, soapH.h,
# soapC.c, soapServer.c and soap.nsmap (the namespace table, with ONVIF's
# error namespace ter for faults).  Defines the target <name> (generation
# only), and sets
#   <name>_SOURCES      the generated .c files, to compile into a program
#   <name>_INCLUDE_DIRS <dir> plus gSOAP's import and plugin folders
#
# wsdl2h would fetch the remote imports of onvif.xsd over the network: it
# runs on a copy of the files whose remote schemaLocations point at our
# stand-ins, as third_party/onvif/stand-ins/catalog.xml maps them
# (gsoap-generate.py).  gSOAP and everything it generates is
# GPL-2.0-or-later: only the server and test programs may use this, never
# the library we ship.
#
# LUMO_GSOAP_TOOLS_FOUND tells whether everything the generation needs is
# there (wsdl2h, soapcpp2, gSOAP's share folder, python3).  Included by
# each folder that generates a binding (the variables are the folder's).

find_program(LUMO_WSDL2H wsdl2h)
find_program(LUMO_SOAPCPP2 soapcpp2)
find_path(LUMO_GSOAP_SHARE NAMES WS/typemap.dat PATHS /usr/share/gsoap /usr/local/share/gsoap
          NO_CMAKE_FIND_ROOT_PATH)
find_package(Python3 COMPONENTS Interpreter QUIET)
if(LUMO_WSDL2H AND LUMO_SOAPCPP2 AND LUMO_GSOAP_SHARE AND Python3_Interpreter_FOUND)
  set(LUMO_GSOAP_TOOLS_FOUND TRUE)
else()
  set(LUMO_GSOAP_TOOLS_FOUND FALSE)
endif()

# The generator, for the test of the generation itself.
set(LUMO_GSOAP_GENERATE ${CMAKE_CURRENT_LIST_DIR}/gsoap-generate.py)

function(lumo_gsoap_binding name)
  cmake_parse_arguments(G "NO_OPEN_CONTENT" "OUTPUT_DIR" "DEVICE;MEDIA;IMAGING;IMPORTS" ${ARGN})
  if(NOT LUMO_GSOAP_TOOLS_FOUND)
    message(FATAL_ERROR "lumo_gsoap_binding: wsdl2h, soapcpp2, gSOAP's share folder and python3 are needed "
                        "(Debian: gsoap, libgsoap-dev and python3; scripts/setup.sh installs them)")
  endif()
  if(NOT G_OUTPUT_DIR)
    message(FATAL_ERROR "lumo_gsoap_binding(${name}): OUTPUT_DIR is required")
  endif()
  if(G_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "lumo_gsoap_binding(${name}): unknown arguments ${G_UNPARSED_ARGUMENTS}")
  endif()

  # This project's generator, catalog and ONVIF files, also when a tree
  # that includes the project calls this.
  set(generate ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gsoap-generate.py)
  get_filename_component(onvif "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../third_party/onvif" ABSOLUTE)
  set(catalog ${onvif}/stand-ins/catalog.xml)
  # The WSDL of each service, under third_party/onvif.
  set(wsdl_DEVICE ver10/device/wsdl/devicemgmt.wsdl)
  set(wsdl_MEDIA ver10/media/wsdl/media.wsdl)
  set(wsdl_IMAGING ver20/imaging/wsdl/imaging.wsdl)
  # What to generate, written only when it changes, so that a changed call
  # (one more operation) generates anew and an unchanged one does not.
  set(request "wsdl2h ${LUMO_WSDL2H}\nsoapcpp2 ${LUMO_SOAPCPP2}\ngsoap-share ${LUMO_GSOAP_SHARE}\n")
  string(APPEND request "onvif ${onvif}\ncatalog ${catalog}\nout ${G_OUTPUT_DIR}\n")
  set(services "")
  foreach(service DEVICE MEDIA IMAGING)
    if(DEFINED G_${service})
      set(operations "${G_${service}}")
      if(operations STREQUAL "ALL")
        set(operations "")
      elseif(operations STREQUAL "" OR "ALL" IN_LIST operations)
        message(FATAL_ERROR "lumo_gsoap_binding(${name}): ${service} takes operations or ALL")
      endif()
      string(REPLACE ";" " " operations "${operations}")
      string(APPEND request "service ${wsdl_${service}} ${operations}\n")
      list(APPEND services ${service})
    endif()
  endforeach()
  if(NOT services)
    message(FATAL_ERROR "lumo_gsoap_binding(${name}): no service (DEVICE, MEDIA or IMAGING)")
  endif()
  if(G_NO_OPEN_CONTENT)
    string(APPEND request "open-content no\n")
  else()
    string(APPEND request "open-content yes\n")
  endif()
  foreach(module ${G_IMPORTS})
    string(APPEND request "import ${module}\n")
  endforeach()
  set(request_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.request)
  file(WRITE ${request_file}.new "${request}")
  configure_file(${request_file}.new ${request_file} COPYONLY)

  set(sources ${G_OUTPUT_DIR}/soapC.c ${G_OUTPUT_DIR}/soapServer.c)
  set(outputs ${sources} ${G_OUTPUT_DIR}/soapStub.h ${G_OUTPUT_DIR}/soapH.h ${G_OUTPUT_DIR}/soap.nsmap)
  file(GLOB_RECURSE schema_files CONFIGURE_DEPENDS ${onvif}/*.xsd ${onvif}/*.wsdl ${onvif}/*.xml)
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${generate} ${request_file}
    DEPENDS ${request_file} ${schema_files} ${generate}
    COMMENT "gSOAP binding ${name}"
    VERBATIM)
  add_custom_target(${name} DEPENDS ${outputs})
  # Generated code is gSOAP's, not ours: no warnings, and a light
  # optimisation, since soapC.c is large and compile time counts.
  set_source_files_properties(${sources} PROPERTIES GENERATED TRUE COMPILE_OPTIONS "-w;-O1;-g0")
  set(${name}_SOURCES ${sources} PARENT_SCOPE)
  set(${name}_INCLUDE_DIRS ${G_OUTPUT_DIR} ${LUMO_GSOAP_SHARE}/import ${LUMO_GSOAP_SHARE}/plugin PARENT_SCOPE)
endfunction()
