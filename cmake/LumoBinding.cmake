# The library's build, shared by lumo-imaging and by every build of it against
# another ONVIF binding (the SOAP server's own record layout).
#
#   lumo_add_binding_library(<target> HEADER <path>
#                            [INCLUDE_DIRS <dir>...] [DEPENDS <target-or-file>...])
#
# builds the library's sources into the SHARED library <target>, with the
# flags, version script and exports of lumo-imaging, compiled against the
# binding header <path> (a relative path is taken from the calling
# directory).  INCLUDE_DIRS are added for the header's own includes (for
# gSOAP: the directory of the generated soapStub.h; stdsoap2.h is in
# /usr/include).  DEPENDS names targets or files (e.g. a generated header)
# that must be built before the library's sources are compiled; files must be
# outputs of a custom command of the calling directory.  What the header has
# to declare: docs/binding.md.  Called from a project that includes this one
# with add_subdirectory, the warning and hardening options of the top-level
# CMakeLists.txt (directory options) are those of the calling directory.

# Included by the top-level CMakeLists.txt after project().  The functions
# take what they need from global properties, so that they also work when
# called from a project that includes this one with add_subdirectory.
get_filename_component(LUMO_ROOT_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
file(GLOB LUMO_SOURCES CONFIGURE_DEPENDS
     ${LUMO_ROOT_DIR}/src/*/*.cpp ${LUMO_ROOT_DIR}/src/*.cpp)
set_property(GLOBAL PROPERTY LUMO_ROOT_DIR ${LUMO_ROOT_DIR})
set_property(GLOBAL PROPERTY LUMO_SOURCES ${LUMO_SOURCES})
set_property(GLOBAL PROPERTY LUMO_VERSION ${PROJECT_VERSION})
set_property(GLOBAL PROPERTY LUMO_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})

# Include paths, flags, version script and version of the library <target>.
# The platform functions (SOAP arena, focus service, token conversion) stay
# undefined: the host process provides them at load time, so there is
# deliberately no -Wl,-z,defs here.
function(lumo_library_settings target)
  get_property(root GLOBAL PROPERTY LUMO_ROOT_DIR)
  get_property(version GLOBAL PROPERTY LUMO_VERSION)
  get_property(major GLOBAL PROPERTY LUMO_VERSION_MAJOR)
  set(script ${root}/src/lumo-imaging.map)
  target_include_directories(${target}
    PUBLIC $<BUILD_INTERFACE:${root}/include>
           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${root}/src)
  target_link_libraries(${target} PUBLIC PkgConfig::GLIB)
  # No exception may cross the C ABI: the library is built without them.
  # The version script exports exactly the public functions.
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  # Its own calls of exported functions bind inside the library
  # (-Bsymbolic-functions), so that a host function of the same name (a
  # normalize() of the SOAP server, a preloaded one) cannot replace them.
  target_link_options(${target} PRIVATE -Wl,--version-script=${script} -Wl,-Bsymbolic-functions)
  set_target_properties(${target} PROPERTIES
    VERSION ${version} SOVERSION ${major} LINK_DEPENDS ${script})
endfunction()

# Compiles <target>'s sources against the binding header instead of our own
# (src/platform/binding.h includes it and checks what it declares).
function(lumo_use_binding target header)
  get_filename_component(header "${header}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE "LUMO_ONVIF_BINDING_HEADER=\"${header}\"")
  if(ARGN)
    target_include_directories(${target} PRIVATE ${ARGN})
  endif()
endfunction()

function(lumo_add_binding_library target)
  cmake_parse_arguments(B "" "HEADER" "INCLUDE_DIRS;DEPENDS" ${ARGN})
  if(NOT B_HEADER)
    message(FATAL_ERROR "lumo_add_binding_library(${target}): HEADER <path> is required")
  endif()
  if(B_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "lumo_add_binding_library(${target}): unknown arguments ${B_UNPARSED_ARGUMENTS}")
  endif()
  get_property(sources GLOBAL PROPERTY LUMO_SOURCES)
  add_library(${target} SHARED ${sources})
  lumo_library_settings(${target})
  lumo_use_binding(${target} "${B_HEADER}" ${B_INCLUDE_DIRS})
  set(files)
  foreach(dep IN LISTS B_DEPENDS)
    if(TARGET ${dep})
      add_dependencies(${target} ${dep})
    else()
      get_filename_component(dep "${dep}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
      list(APPEND files ${dep})
    endif()
  endforeach()
  if(files)
    add_custom_target(${target}-binding-files DEPENDS ${files})
    add_dependencies(${target} ${target}-binding-files)
  endif()
endfunction()
