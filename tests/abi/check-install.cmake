# cmake --install components: each installs exactly its files, nothing is
# left outside a component, and a C program builds and runs against the
# installed library and stand-ins with nothing but their pkg-config files.
#   cmake -DBUILD=... -DPREFIX=... -DLIBDIR=... -DINCLUDEDIR=... -DBINDIR=...
#         -DDATADIR=... -DMANDIR=... -DSYSCONFDIR=<absolute> -DUNITDIR=<absolute>
#         -DWORK=... -DPKG_CONFIG=... -DCC=... -DPROGRAM=...
#         [-DSANITIZE=ON] -P check-install.cmake

cmake_minimum_required(VERSION 3.16)

string(REGEX REPLACE "^/" "" root "${PREFIX}")
set(lib ${root}/${LIBDIR})
set(expect_library
    ${root}/${INCLUDEDIR}/lumo-imaging.h
    ${lib}/liblumo-imaging.so ${lib}/liblumo-imaging.so.0 ${lib}/liblumo-imaging.so.0.1.0
    ${lib}/pkgconfig/lumo-imaging.pc)
set(expect_tools ${root}/${BINDIR}/lumo-imaging ${root}/${MANDIR}/man1/lumo-imaging.1)
set(expect_simulator
    ${root}/${BINDIR}/lumo-camera-sim ${root}/${MANDIR}/man1/lumo-camera-sim.1
    ${root}/${DATADIR}/lumo-imaging/profiles/image-control.json
    ${root}/${DATADIR}/lumo-imaging/profiles/video-control.json)
set(expect_standin
    ${root}/${INCLUDEDIR}/tresk-standin/onvif-records.h
    ${root}/${INCLUDEDIR}/tresk-standin/platform.h
    ${root}/${INCLUDEDIR}/tresk-standin/tresk-standin.h
    ${lib}/libtresk-standin.so ${lib}/libtresk-standin.so.0 ${lib}/libtresk-standin.so.0.1.0
    ${lib}/pkgconfig/tresk-standin.pc)
# The reference server, built only where gSOAP is (-DSERVER=1), with its
# build of the library linked in (no library of its own installed), its
# manual page, its systemd unit and the unit's settings file.
set(expect_server "")
if(SERVER)
  string(REGEX REPLACE "^/" "" unitdir "${UNITDIR}")
  string(REGEX REPLACE "^/" "" sysconfdir "${SYSCONFDIR}")
  set(expect_server ${root}/${BINDIR}/lumo-onvif-server ${root}/${MANDIR}/man8/lumo-onvif-server.8
      ${unitdir}/lumo-onvif-server.service ${sysconfdir}/default/lumo-onvif-server)
endif()
# Files that no component claims would land in "Unspecified".
set(expect_Unspecified "")
set(expect_all ${expect_library} ${expect_tools} ${expect_simulator} ${expect_standin} ${expect_server})

set(failed FALSE)

# Installs `component` (all of them when it is "all") into WORK/<component>
# and compares the files and links there with expect_<component>.
function(check_component component)
  set(dest ${WORK}/${component})
  file(REMOVE_RECURSE ${dest})
  set(args --install ${BUILD} --prefix ${PREFIX})
  if(NOT component STREQUAL "all")
    list(APPEND args --component ${component})
  endif()
  set(ENV{DESTDIR} ${dest})
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  unset(ENV{DESTDIR})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake ${args} failed: ${err}")
  endif()
  set(got "")
  if(EXISTS ${dest})
    file(GLOB_RECURSE got LIST_DIRECTORIES false RELATIVE ${dest} ${dest}/*)
  endif()
  list(SORT got)
  set(want ${expect_${component}})
  list(SORT want)
  if(NOT "${got}" STREQUAL "${want}")
    string(REPLACE ";" "\n  " got_text "${got}")
    string(REPLACE ";" "\n  " want_text "${want}")
    message(SEND_ERROR "component ${component} installs:\n  ${got_text}\nexpected:\n  ${want_text}")
    set(failed TRUE PARENT_SCOPE)
  else()
    list(LENGTH got n)
    message(STATUS "component ${component}: ${n} files as expected")
  endif()
endfunction()

foreach(component library tools simulator standin server Unspecified all)
  check_component(${component})
endforeach()
if(failed)
  message(FATAL_ERROR "install check failed")
endif()

# pkg-config: the header needs glib only; gio and gobject are the library's
# own business.  The staged pc files get the staged tree as their prefix
# (as a packager's sysroot would), so that glib's own pc file is untouched.
foreach(name lumo-imaging tresk-standin)
  set(file ${WORK}/all/${lib}/pkgconfig/${name}.pc)
  file(READ ${file} text)
  string(REGEX REPLACE "(^|\n)prefix=[^\n]*" "\\1prefix=${WORK}/all${PREFIX}" text "${text}")
  file(WRITE ${file} "${text}")
endforeach()
set(ENV{PKG_CONFIG_PATH} ${WORK}/all/${lib}/pkgconfig)
set(pc ${PKG_CONFIG})
function(pc_query out)
  execute_process(COMMAND ${pc} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config ${ARGN} failed: ${err}")
  endif()
  string(REGEX REPLACE "[ \t\r\n]+" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
pc_query(requires --print-requires lumo-imaging)
pc_query(requires_private --print-requires-private lumo-imaging)
list(SORT requires_private)
if(NOT requires STREQUAL "glib-2.0" OR NOT requires_private STREQUAL "gio-2.0;gobject-2.0")
  message(FATAL_ERROR "lumo-imaging.pc: Requires '${requires}', Requires.private '${requires_private}'; "
                      "expected glib-2.0, and gio-2.0 gobject-2.0")
endif()

# A C program built from the staged files alone, then run.
pc_query(flags --cflags --libs lumo-imaging tresk-standin)
set(cc_flags -std=c99 -pedantic-errors -Wall -Werror)
if(SANITIZE)
  list(APPEND cc_flags -fsanitize=address,undefined)
endif()
execute_process(COMMAND ${CC} ${cc_flags} ${PROGRAM} -o ${WORK}/program ${flags}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot build ${PROGRAM} against the installed files: ${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${WORK}/all/${lib} ${WORK}/program
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} built against the installed files failed (${rc}): ${out}${err}")
endif()
message(STATUS "pkg-config: Requires glib-2.0; a C program builds and runs against the installed files")
