# The imaging service (service/), built like the library against an ONVIF
# binding: our own by default, the SOAP server's when HEADER names it.
#
#   lumo_add_imaging_service(<target> LIBRARY <library target>
#                            [HEADER <path>] [INCLUDE_DIRS <dir>...]
#                            [DEPENDS <target-or-file>...])
#
# makes the static library <target> from service/*.cpp, compiled against
# the binding header <path> (as lumo_add_binding_library compiles the
# library) and linked with <library target>, the library built against the
# same binding.  Callers include service/imaging-service.h.
get_filename_component(LUMO_SERVICE_DIR "${CMAKE_CURRENT_LIST_DIR}/../service" ABSOLUTE)
set_property(GLOBAL PROPERTY LUMO_SERVICE_DIR ${LUMO_SERVICE_DIR})

function(lumo_add_imaging_service target)
  cmake_parse_arguments(S "" "HEADER;LIBRARY" "INCLUDE_DIRS;DEPENDS" ${ARGN})
  if(NOT S_LIBRARY)
    message(FATAL_ERROR "lumo_add_imaging_service(${target}): LIBRARY <target> is required")
  endif()
  if(S_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "lumo_add_imaging_service(${target}): unknown arguments ${S_UNPARSED_ARGUMENTS}")
  endif()
  get_property(dir GLOBAL PROPERTY LUMO_SERVICE_DIR)
  get_property(root GLOBAL PROPERTY LUMO_ROOT_DIR)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_library(${target} STATIC ${sources})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} PUBLIC ${dir} ${root}/include PRIVATE ${root}/src)
  target_link_libraries(${target} PUBLIC ${S_LIBRARY} PkgConfig::GLIB)
  # Called from C: no exception may leave it.
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  if(S_HEADER)
    lumo_use_binding(${target} "${S_HEADER}" ${S_INCLUDE_DIRS})
  endif()
  lumo_binding_depends(${target} ${S_DEPENDS})
endfunction()
