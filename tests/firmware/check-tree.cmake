# The firmware tree of tree/, in both of its ways: configures and builds it
# (the library against the tree's gSOAP binding, nothing else of the
# project), installs the library component and loads the installed library
# into a host that lacks the platform functions.
#   cmake -DSOURCE=<project> -DTREE=<tree> -DWORK=<dir> [-DTOOLCHAIN=<file>]
#         [-DEMULATOR=<program>] [-DCC=.. -DCXX=..] -DGENERATOR=.. [-DMAKE=..]
#         -DREADELF=.. -P check-tree.cmake
cmake_minimum_required(VERSION 3.21)

find_program(wsdl2h wsdl2h)
find_program(soapcpp2 soapcpp2)
find_program(python3 python3)
if(NOT wsdl2h OR NOT soapcpp2 OR NOT python3)
  message("SKIPPED: the firmware tree's binding needs gSOAP's wsdl2h and soapcpp2, and python3 "
          "(scripts/setup.sh test)")
  return()
endif()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
endfunction()

# The arguments that configure the tree in `way` into `build`, with this
# build's compilers or toolchain file.
function(configure_args out way build)
  set(args -S ${TREE} -B ${build} -G ${GENERATOR} -DLUMO_SOURCE_DIR=${SOURCE}
           -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DFIRMWARE_WAY=${way})
  if(MAKE)
    list(APPEND args -DCMAKE_MAKE_PROGRAM=${MAKE})
  endif()
  if(TOOLCHAIN)
    list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
  else()
    list(APPEND args -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX})
  endif()
  set(${out} ${args} PARENT_SCOPE)
endfunction()

function(check_way way)
  set(build ${WORK}/${way}/build)
  set(stage ${WORK}/${way}/stage)
  file(REMOVE_RECURSE ${WORK}/${way})
  configure_args(args ${way} ${build})
  run("configuring the firmware tree" ${CMAKE_COMMAND} ${args})
  run("building the firmware tree" ${CMAKE_COMMAND} --build ${build} -j 4)

  # What was built: every ELF file outside CMake's own folders (objects and
  # compiler checks live there).  Exactly the firmware's build of the library
  # and its loader; in lumo-imaging's folder nothing (no default-layout
  # library, server, tool, simulator, stand-ins, tests or benchmarks).
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${build} ${build}/*)
  set(built "")
  foreach(f ${files})
    if(f MATCHES "(^|/)CMakeFiles/" OR IS_SYMLINK ${build}/${f})
      continue()
    endif()
    file(READ ${build}/${f} magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      list(APPEND built ${f})
    endif()
  endforeach()
  list(SORT built)
  if(way STREQUAL "option")
    set(library_file lumo-imaging/liblumo-imaging.so.0.1.0)
    set(library_target lumo-imaging)
  else()
    set(library_file liblumo-imaging.so.0.1.0)
    set(library_target firmware-imaging)
  endif()
  set(want firmware-load ${library_file})
  if(way STREQUAL "function")
    # With the imaging layer and the server that calls it.
    set(want firmware-load firmware-server ${library_file})
  endif()
  if(NOT built STREQUAL want)
    message(FATAL_ERROR "${way}: the firmware tree built: ${built}\nexpected only: ${want}")
  endif()
  set(library ${build}/${library_file})

  # The library's settings reach its build in the firmware's directory, whose
  # own are C++14, no build type and no flags.
  file(GLOB sources ${SOURCE}/src/*.cpp ${SOURCE}/src/*/*.cpp)
  list(LENGTH sources n_sources)
  file(READ ${build}/compile_commands.json json)
  string(JSON n_entries LENGTH "${json}")
  math(EXPR last "${n_entries} - 1")
  set(n_library 0)
  foreach(i RANGE ${last})
    string(JSON command GET "${json}" ${i} command)
    if(NOT command MATCHES "CMakeFiles/${library_target}\\.dir/")
      continue()
    endif()
    math(EXPR n_library "${n_library} + 1")
    foreach(flag "-std=(c|gnu)\\+\\+17" "-O2" "-D_FORTIFY_SOURCE=2" "-fstack-protector-strong"
                 "-Wall" "-Wextra" "-Werror" "-DGLIB_VERSION_MIN_REQUIRED=GLIB_VERSION_2_56"
                 "-DGLIB_VERSION_MAX_ALLOWED=GLIB_VERSION_2_56" "-DLUMO_ONVIF_BINDING_HEADER=")
      if(NOT command MATCHES " ${flag}")
        message(FATAL_ERROR "${way}: the firmware's build of the library compiles without ${flag}:\n${command}")
      endif()
    endforeach()
  endforeach()
  if(NOT n_library EQUAL n_sources)
    message(FATAL_ERROR "${way}: ${n_library} of the library's ${n_sources} sources compiled in the firmware's build")
  endif()
  execute_process(COMMAND ${READELF} -d -l -W ${library} OUTPUT_VARIABLE elf RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT elf MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" OR NOT elf MATCHES "GNU_RELRO")
    message(FATAL_ERROR "${way}: ${library} is not linked with -z relro -z now:\n${elf}")
  endif()

  # The library component installs that build, as liblumo-imaging.
  set(ENV{DESTDIR} ${stage})
  run("installing the library component" ${CMAKE_COMMAND} --install ${build} --prefix /usr --component library)
  unset(ENV{DESTDIR})
  file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${stage} ${stage}/*)
  list(SORT installed)
  set(want usr/include/lumo-imaging.h usr/lib/liblumo-imaging.so usr/lib/liblumo-imaging.so.0
           usr/lib/liblumo-imaging.so.0.1.0 usr/lib/pkgconfig/lumo-imaging.pc)
  if(NOT installed STREQUAL want)
    message(FATAL_ERROR "${way}: the library component installs: ${installed}\nexpected: ${want}")
  endif()
  file(MD5 ${library} built_md5)
  file(MD5 ${stage}/usr/lib/liblumo-imaging.so.0.1.0 installed_md5)
  if(NOT built_md5 STREQUAL installed_md5)
    message(FATAL_ERROR "${way}: the library component installs another library than the firmware's build "
                        "(md5 ${installed_md5}, the build's ${built_md5})")
  endif()

  # Its pkg-config file names the prefix of that install.
  file(STRINGS ${stage}/usr/lib/pkgconfig/lumo-imaging.pc prefix REGEX "^prefix=")
  if(NOT prefix STREQUAL "prefix=/usr")
    message(FATAL_ERROR "${way}: installed with --prefix /usr, lumo-imaging.pc says ${prefix}")
  endif()

  # Loaded into a host without the platform functions, the library is
  # refused, naming one of them: lazily too, since it is linked with -z now.
  set(platform tresk_malloc tresk_malloc0 tresk_strdup lumo_focus_auto lumo_motorized_focus_auto
               lumo_focus_get_auto string_to_gint)
  string(REPLACE ";" "|" platform "${platform}")
  foreach(mode lazy now)
    execute_process(COMMAND ${EMULATOR} ${build}/firmware-load ${mode} ${stage}/usr/lib/liblumo-imaging.so.0
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 1 OR NOT out MATCHES "^refused: [^\n]*undefined symbol: (${platform})([^A-Za-z0-9_]|$)")
      message(FATAL_ERROR "${way}: dlopen(RTLD_${mode}) of the installed library in a host without the platform "
                          "functions: exit ${rc}, ${out}${err}(expected: refused, naming a missing one)")
    endif()
    string(STRIP "${out}" out)
    message(STATUS "${way}: RTLD_${mode}: ${out}")
  endforeach()
  if(way STREQUAL "function")
    # The server built with the imaging layer runs (its table of fields),
    # and the layer's component installs its static library and header.
    execute_process(COMMAND ${EMULATOR} ${build}/firmware-server RESULT_VARIABLE rc OUTPUT_VARIABLE out
                    ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "fields: [1-9]")
      message(FATAL_ERROR "function: the firmware's server: exit ${rc}, ${out}${err}")
    endif()
    set(ENV{DESTDIR} ${WORK}/${way}/service-stage)
    run("installing the imaging-service component" ${CMAKE_COMMAND} --install ${build} --prefix /usr
        --component imaging-service)
    unset(ENV{DESTDIR})
    file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${WORK}/${way}/service-stage
         ${WORK}/${way}/service-stage/*)
    list(SORT installed)
    set(want usr/include/imaging-service.h usr/lib/libfirmware-imaging-service.a)
    if(NOT installed STREQUAL want)
      message(FATAL_ERROR "function: the imaging-service component installs: ${installed}\nexpected: ${want}")
    endif()
    message(STATUS "function: the firmware's server built with the imaging layer; its component installed")
  endif()
  message(STATUS "${way}: the library built (${n_sources} sources, C++17, hardened); "
                 "the library component installs it (md5 ${built_md5})")
endfunction()

# The firmware's own target (lumo_add_binding_library), then lumo-imaging
# itself with LUMO_ONVIF_BINDING_HEADER.
check_way(function)
check_way(option)

# Two binding libraries, and nothing says which one the library component
# installs: the configuration stops and says how to choose.
file(REMOVE_RECURSE ${WORK}/two)
configure_args(args two ${WORK}/two/build)
execute_process(COMMAND ${CMAKE_COMMAND} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX REPLACE "[ \t\r\n]+" " " out "${out}")
if(rc EQUAL 0 OR NOT out MATCHES "firmware-imaging;firmware-imaging-other"
   OR NOT out MATCHES "lumo_add_binding_library\\(\\.\\.\\. INSTALL\\)")
  message(FATAL_ERROR "two binding libraries without INSTALL: exit ${rc}, expected a refusal naming both "
                      "and INSTALL:\n${out}")
endif()
message(STATUS "two binding libraries without INSTALL: refused")
