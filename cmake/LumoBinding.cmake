# The library's build, shared by lumo-imaging and by every build of it against
# another ONVIF binding (the SOAP server's own record layout).
#
#   lumo_add_binding_library(<target> HEADER <path>
#                            [INCLUDE_DIRS <dir>...] [DEPENDS <target-or-file>...]
#                            [INSTALL])
#
# builds the library's sources into the SHARED library <target>, with the
# flags, version script and exports of lumo-imaging, compiled against the
# binding header <path> (a relative path is taken from the calling
# directory).  INCLUDE_DIRS are added for the header's own includes (for
# gSOAP: the directory of the generated soapStub.h and that of stdsoap2.h).
# DEPENDS names targets or files (e.g. a generated header) that must be built
# before the library's sources are compiled; files must be outputs of a
# custom command of the calling directory.  What the header has to declare:
# docs/binding.md.  Every setting the library needs (C++17, warnings,
# hardening, GLib API pin, optimisation, immediate binding) is a property of
# <target>, so it holds whatever the calling directory sets.
#
# The install component "library" installs one build of the library, as
# liblumo-imaging: the binding library marked INSTALL; otherwise, where this
# project is included with add_subdirectory, the one binding library that the
# including project defines; otherwise lumo-imaging (compiled against
# LUMO_ONVIF_BINDING_HEADER when that is set).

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

# The strict settings of our own tree: warnings are errors, hardening on,
# GLib API pinned so that newer API fails to compile for a camera with an
# older GLib.  The top-level CMakeLists.txt applies them to every target of
# this project's directories; lumo_library_settings to each build of the
# library wherever it is defined.
set(LUMO_STRICT_COMPILE_OPTIONS -Wall -Wextra -Werror -fstack-protector-strong)
set(LUMO_STRICT_DEFINITIONS GLIB_VERSION_MIN_REQUIRED=GLIB_VERSION_2_56
                            GLIB_VERSION_MAX_ALLOWED=GLIB_VERSION_2_56)
set(LUMO_STRICT_LINK_OPTIONS -Wl,-z,relro,-z,now)
set_property(GLOBAL PROPERTY LUMO_STRICT_COMPILE_OPTIONS ${LUMO_STRICT_COMPILE_OPTIONS})
set_property(GLOBAL PROPERTY LUMO_STRICT_DEFINITIONS ${LUMO_STRICT_DEFINITIONS})
set_property(GLOBAL PROPERTY LUMO_STRICT_LINK_OPTIONS ${LUMO_STRICT_LINK_OPTIONS})

# Include paths, flags, version script and version of the library <target>,
# all of them properties of the target, so that they hold in a directory
# that sets other ones (a firmware tree's C++14, no build type, no
# hardening).  The platform functions (SOAP arena, focus functions, token
# conversion) stay undefined: the host process provides them at load time,
# so there is deliberately no -Wl,-z,defs here; -z now makes a missing one
# fail the load instead of the first call.
function(lumo_library_settings target)
  get_property(root GLOBAL PROPERTY LUMO_ROOT_DIR)
  get_property(version GLOBAL PROPERTY LUMO_VERSION)
  get_property(major GLOBAL PROPERTY LUMO_VERSION_MAJOR)
  get_property(options GLOBAL PROPERTY LUMO_STRICT_COMPILE_OPTIONS)
  get_property(definitions GLOBAL PROPERTY LUMO_STRICT_DEFINITIONS)
  get_property(link_options GLOBAL PROPERTY LUMO_STRICT_LINK_OPTIONS)
  set(script ${root}/src/lumo-imaging.map)
  target_include_directories(${target}
    PUBLIC $<BUILD_INTERFACE:${root}/include>
           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${root}/src)
  target_link_libraries(${target} PUBLIC PkgConfig::GLIB)
  # The sources are C++17; the public header is C and asks nothing of its
  # users.  A higher standard of the calling directory stays.
  target_compile_features(${target} PRIVATE cxx_std_17)
  target_compile_options(${target} PRIVATE ${options})
  target_compile_definitions(${target} PRIVATE ${definitions})
  lumo_optimisation(${target})
  # No exception may cross the C ABI: the library is built without them.
  # The version script exports exactly the public functions.
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  # Its own calls of exported functions bind inside the library
  # (-Bsymbolic-functions), so that a host function of the same name (a
  # normalize() of the SOAP server, a preloaded one) cannot replace them.
  target_link_options(${target} PRIVATE ${link_options}
                      -Wl,--version-script=${script} -Wl,-Bsymbolic-functions)
  set_target_properties(${target} PROPERTIES
    VERSION ${version} SOVERSION ${major} LINK_DEPENDS ${script})
endfunction()

# -O2 where the build gives no optimisation of its own (a firmware tree
# without a build type), never in a Debug build; _FORTIFY_SOURCE=2 wherever
# the result is optimised (glibc warns about it without optimisation) and
# the build's flags do not choose a level themselves.
function(lumo_optimisation target)
  if(CMAKE_CONFIGURATION_TYPES)
    # Multi-configuration generators: every configuration but Debug has an
    # -O of its own.
    target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    return()
  endif()
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  set(flags " ${CMAKE_CXX_FLAGS} ")
  if(config)
    string(APPEND flags "${CMAKE_CXX_FLAGS_${config}} ")
  endif()
  string(REGEX MATCHALL "[ \t]-O[^ \t]*" levels "${flags}")
  if(levels)
    list(GET levels -1 level)
    string(STRIP "${level}" level)
    set(optimised TRUE)
    if(level STREQUAL "-O0")
      set(optimised FALSE)
    endif()
  elseif(config STREQUAL "DEBUG")
    set(optimised FALSE)
  else()
    target_compile_options(${target} PRIVATE -O2)
    set(optimised TRUE)
  endif()
  if(optimised AND NOT flags MATCHES "_FORTIFY_SOURCE")
    target_compile_definitions(${target} PRIVATE _FORTIFY_SOURCE=2)
  endif()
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

# Makes target wait for what its binding header needs: targets, or files
# (made by a custom command of the same directory).
function(lumo_binding_depends target)
  set(files)
  foreach(dep IN LISTS ARGN)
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

function(lumo_add_binding_library target)
  cmake_parse_arguments(B "INSTALL" "HEADER" "INCLUDE_DIRS;DEPENDS" ${ARGN})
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
  lumo_binding_depends(${target} ${B_DEPENDS})
  # Candidates for the library component (lumo_install_library): the marked
  # ones, and those of another project (a tree that includes this one).  Our
  # own test builds of the library belong to this project.
  get_property(root GLOBAL PROPERTY LUMO_ROOT_DIR)
  if(B_INSTALL)
    set_property(GLOBAL APPEND PROPERTY LUMO_BINDING_INSTALL ${target})
  elseif(NOT PROJECT_SOURCE_DIR STREQUAL root)
    set_property(GLOBAL APPEND PROPERTY LUMO_BINDING_OUTSIDE ${target})
  endif()
endfunction()

# Installs the library component's library; called at the end of the
# top-level directory (cmake_language(DEFER)), when every binding library of
# the tree is known.  A binding library that is installed takes the
# library's name (liblumo-imaging.so.0, as lumo-imaging.pc links it), and
# lumo-imaging is then built only where something links it.
function(lumo_install_library)
  get_property(libdir GLOBAL PROPERTY LUMO_INSTALL_LIBDIR)
  get_property(chosen GLOBAL PROPERTY LUMO_BINDING_INSTALL)
  set(why "marked INSTALL")
  if(NOT chosen)
    get_property(chosen GLOBAL PROPERTY LUMO_BINDING_OUTSIDE)
    set(why "defined by the project that includes lumo-imaging")
  endif()
  list(LENGTH chosen n)
  if(n GREATER 1)
    message(FATAL_ERROR "lumo-imaging: the binding libraries ${chosen} are all ${why}; the install component "
                        "\"library\" installs one: mark it with lumo_add_binding_library(... INSTALL)")
  endif()
  if(n EQUAL 1)
    set_target_properties(${chosen} PROPERTIES OUTPUT_NAME lumo-imaging)
    set_target_properties(lumo-imaging PROPERTIES EXCLUDE_FROM_ALL TRUE)
    message(STATUS "lumo-imaging: the library component installs ${chosen} (${why})")
  else()
    set(chosen lumo-imaging)
  endif()
  install(TARGETS ${chosen} LIBRARY DESTINATION ${libdir} COMPONENT library)
endfunction()
