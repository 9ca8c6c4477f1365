# The imaging layer (service/): what a SOAP server's Imaging handlers do with
# the library, built like the library against an ONVIF binding: our own by
# default, the SOAP server's when HEADER names it.
#
#   lumo_add_imaging_service(<target> LIBRARY <library target>
#                            [HEADER <path>] [INCLUDE_DIRS <dir>...]
#                            [DEPENDS <target-or-file>...] [INSTALL])
#
# makes the static library <target> from service/*.cpp, compiled against
# the binding header <path> (as lumo_add_binding_library compiles the
# library) and linked with <library target>, the library built against the
# same binding.  Callers include imaging-service.h (service/, MIT).  INSTALL:
# the install component imaging-service holds the static library and the
# header.  In a firmware tree (add_subdirectory) it is there when
# LUMO_BUILD_IMAGING_SERVICE is ON (off by default, like the other parts).
get_filename_component(LUMO_SERVICE_DIR "${CMAKE_CURRENT_LIST_DIR}/../service" ABSOLUTE)
set_property(GLOBAL PROPERTY LUMO_SERVICE_DIR ${LUMO_SERVICE_DIR})

function(lumo_add_imaging_service target)
  cmake_parse_arguments(S "INSTALL" "HEADER;LIBRARY" "INCLUDE_DIRS;DEPENDS" ${ARGN})
  if(NOT LUMO_BUILD_IMAGING_SERVICE AND NOT LUMO_TOP_LEVEL)
    message(FATAL_ERROR "lumo_add_imaging_service(${target}): the imaging layer is off in this build; "
                        "set LUMO_BUILD_IMAGING_SERVICE=ON before add_subdirectory")
  endif()
  if(NOT S_LIBRARY)
    message(FATAL_ERROR "lumo_add_imaging_service(${target}): LIBRARY <target> is required")
  endif()
  if(S_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "lumo_add_imaging_service(${target}): unknown arguments ${S_UNPARSED_ARGUMENTS}")
  endif()
  get_property(dir GLOBAL PROPERTY LUMO_SERVICE_DIR)
  get_property(root GLOBAL PROPERTY LUMO_ROOT_DIR)
  get_property(options GLOBAL PROPERTY LUMO_STRICT_COMPILE_OPTIONS)
  get_property(definitions GLOBAL PROPERTY LUMO_STRICT_DEFINITIONS)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_library(${target} STATIC ${sources})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target}
    PUBLIC $<BUILD_INTERFACE:${dir}> $<BUILD_INTERFACE:${root}/include>
           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${root}/src)
  target_link_libraries(${target} PUBLIC ${S_LIBRARY} PkgConfig::GLIB)
  # C++17 and the library's strictness whatever the calling directory sets
  # (a firmware tree's C++14, no flags).
  target_compile_features(${target} PRIVATE cxx_std_17)
  target_compile_options(${target} PRIVATE ${options})
  target_compile_definitions(${target} PRIVATE ${definitions})
  lumo_optimisation(${target})
  # Called from C: no exception may leave it.
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  if(S_HEADER)
    lumo_use_binding(${target} "${S_HEADER}" ${S_INCLUDE_DIRS})
  endif()
  lumo_binding_depends(${target} ${S_DEPENDS})
  if(S_INSTALL)
    install(TARGETS ${target} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT imaging-service)
    get_property(header_installed GLOBAL PROPERTY LUMO_SERVICE_HEADER_INSTALLED)
    if(NOT header_installed)
      install(FILES ${dir}/imaging-service.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT imaging-service)
      set_property(GLOBAL PROPERTY LUMO_SERVICE_HEADER_INSTALLED TRUE)
    endif()
  endif()
endfunction()
