# cmake --install components: each installs exactly its files, nothing is
# left outside a component, the pkg-config files name the prefix given at
# install time (also under a sysroot), and a C program builds and runs
# against the installed library and stand-ins with nothing but them.
#   cmake -DBUILD=... -DPREFIX=... -DLIBDIR=... -DINCLUDEDIR=... -DBINDIR=... -DSBINDIR=...
#         -DDATADIR=... -DMANDIR=... -DSYSCONFDIR=<absolute> -DUNITDIR=<absolute> -DDBUSDIR=<absolute>
#         -DWORK=... -DPKG_CONFIG=... -DCC=... -DPROGRAM=...
#         [-DSANITIZE=ON] -P check-install.cmake

cmake_minimum_required(VERSION 3.21)

string(REGEX REPLACE "^/" "" root "${PREFIX}")
set(lib ${root}/${LIBDIR})
set(expect_library
    ${root}/${INCLUDEDIR}/lumo-imaging.h
    ${lib}/liblumo-imaging.so ${lib}/liblumo-imaging.so.0 ${lib}/liblumo-imaging.so.0.1.0
    ${lib}/pkgconfig/lumo-imaging.pc)
set(expect_tools ${root}/${BINDIR}/lumo-imaging ${root}/${MANDIR}/man1/lumo-imaging.1)
string(REGEX REPLACE "^/" "" unitdir "${UNITDIR}")
string(REGEX REPLACE "^/" "" sysconfdir "${SYSCONFDIR}")
string(REGEX REPLACE "^/" "" dbusdir "${DBUSDIR}")
# The simulator with its systemd unit, the unit's settings file, its D-Bus
# system policy and its drop-in for the server's unit (the stream's URIs).
set(expect_simulator
    ${root}/${BINDIR}/lumo-camera-sim ${root}/${MANDIR}/man1/lumo-camera-sim.1
    ${root}/${DATADIR}/lumo-imaging/profiles/image-control.json
    ${root}/${DATADIR}/lumo-imaging/profiles/video-control.json
    ${unitdir}/lumo-camera-sim.service ${sysconfdir}/default/lumo-camera-sim ${dbusdir}/lumo-camera-sim.conf
    ${unitdir}/lumo-onvif-server.service.d/lumo-camera-sim.conf)
set(expect_standin
    ${root}/${INCLUDEDIR}/tresk-standin/onvif-records.h
    ${root}/${INCLUDEDIR}/tresk-standin/platform.h
    ${root}/${INCLUDEDIR}/tresk-standin/tresk-standin.h
    ${lib}/libtresk-standin.so ${lib}/libtresk-standin.so.0 ${lib}/libtresk-standin.so.0.1.0
    ${lib}/pkgconfig/tresk-standin.pc)
# The reference server, built only where gSOAP is (-DSERVER=1), with its
# build of the library linked in (no library of its own installed), in
# sbin, its manual page, its systemd unit, the unit's settings file and its
# D-Bus system policy.
set(expect_server "")
if(SERVER)
  set(expect_server ${root}/${SBINDIR}/lumo-onvif-server ${root}/${MANDIR}/man8/lumo-onvif-server.8
      ${unitdir}/lumo-onvif-server.service ${sysconfdir}/default/lumo-onvif-server
      ${dbusdir}/lumo-onvif-server.conf)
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

# pkg-config: the installed files name the prefix given at install time.
# Two installs, each then used through nothing but the pc files:
#   plain    --prefix WORK/plain, no DESTDIR: the flags name that tree;
#   sysroot  --prefix /usr into DESTDIR=WORK/sysroot, as a camera's root
#            file system is staged: the files say /usr, and with
#            PKG_CONFIG_SYSROOT_DIR and PKG_CONFIG_LIBDIR pointing into the
#            sysroot the flags name the staged files.
# In each, every -I and -L directory exists, the header and the library are
# found there, and a C program builds against them and runs.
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

function(install_tree prefix destdir)
  set(args --install ${BUILD} --prefix ${prefix})
  if(destdir)
    set(ENV{DESTDIR} ${destdir})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  unset(ENV{DESTDIR})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake ${args} (DESTDIR ${destdir}) failed: ${err}")
  endif()
endfunction()

# The -I and -L directories of `flags` exist, and `header` and `library`
# are in them.
function(check_flags what flags header library)
  set(found_header FALSE)
  set(found_library FALSE)
  foreach(flag ${flags})
    if(NOT flag MATCHES "^-[IL]")
      continue()
    endif()
    string(SUBSTRING "${flag}" 2 -1 dir)
    if(NOT IS_DIRECTORY "${dir}")
      message(FATAL_ERROR "${what}: pkg-config names ${flag}, which does not exist (flags: ${flags})")
    endif()
    if(EXISTS "${dir}/${header}")
      set(found_header TRUE)
    endif()
    if(EXISTS "${dir}/${library}")
      set(found_library TRUE)
    endif()
  endforeach()
  if(NOT found_header OR NOT found_library)
    message(FATAL_ERROR "${what}: no ${header} or no ${library} in the directories of ${flags}")
  endif()
endfunction()

# A C program built with `flags` alone, then run against `libdir`.
function(check_program what flags libdir)
  set(cc_flags -std=c99 -pedantic-errors -Wall -Werror)
  if(SANITIZE)
    list(APPEND cc_flags -fsanitize=address,undefined)
  endif()
  execute_process(COMMAND ${CC} ${cc_flags} ${PROGRAM} -o ${WORK}/program-${what} ${flags}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: cannot build ${PROGRAM} against the installed files: ${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK}/program-${what}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: ${PROGRAM} built against the installed files failed (${rc}): ${out}${err}")
  endif()
endfunction()

# The plain install.
set(plain ${WORK}/plain)
file(REMOVE_RECURSE ${plain})
install_tree(${plain} "")
set(ENV{PKG_CONFIG_PATH} ${plain}/${LIBDIR}/pkgconfig)
foreach(name lumo-imaging tresk-standin)
  pc_query(prefix --variable=prefix ${name})
  if(NOT prefix STREQUAL "${plain}")
    message(FATAL_ERROR "installed with --prefix ${plain}, ${name}.pc says prefix=${prefix}")
  endif()
endforeach()

# The header needs glib only; gio and gobject are the library's own business.
pc_query(requires --print-requires lumo-imaging)
pc_query(requires_private --print-requires-private lumo-imaging)
list(SORT requires_private)
if(NOT requires STREQUAL "glib-2.0" OR NOT requires_private STREQUAL "gio-2.0;gobject-2.0")
  message(FATAL_ERROR "lumo-imaging.pc: Requires '${requires}', Requires.private '${requires_private}'; "
                      "expected glib-2.0, and gio-2.0 gobject-2.0")
endif()
pc_query(flags --cflags --libs lumo-imaging tresk-standin)
check_flags(plain "${flags}" lumo-imaging.h liblumo-imaging.so)
check_flags(plain "${flags}" tresk-standin.h libtresk-standin.so)
check_program(plain "${flags}" ${plain}/${LIBDIR})
pc_query(glib_pcdir --variable=pcfiledir glib-2.0)
unset(ENV{PKG_CONFIG_PATH})

# The sysroot.  glib's files come from this machine: the sysroot links
# glib's own directories to them (only those; ours must be where the
# install put them).
set(sysroot ${WORK}/sysroot)
file(REMOVE_RECURSE ${sysroot})
install_tree(/usr ${sysroot})
foreach(name lumo-imaging tresk-standin)
  file(STRINGS ${sysroot}/usr/${LIBDIR}/pkgconfig/${name}.pc line REGEX "^prefix=")
  if(NOT line STREQUAL "prefix=/usr")
    message(FATAL_ERROR "installed with --prefix /usr, ${name}.pc says ${line}")
  endif()
endforeach()
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${sysroot})
set(ENV{PKG_CONFIG_LIBDIR} "${sysroot}/usr/${LIBDIR}/pkgconfig:${glib_pcdir}")
pc_query(glib_flags --cflags --libs glib-2.0 gobject-2.0 gio-2.0)
set(glib_dirs "")
foreach(flag ${glib_flags})
  if(flag MATCHES "^-[IL]")
    string(SUBSTRING "${flag}" 2 -1 dir)
    list(APPEND glib_dirs "${dir}")
  endif()
endforeach()
list(REMOVE_DUPLICATES glib_dirs)
# Sorted, so that a directory is linked whole before one inside it would be
# made.
list(SORT glib_dirs)
string(LENGTH "${sysroot}" skip)
foreach(dir ${glib_dirs})
  string(SUBSTRING "${dir}" ${skip} -1 host_dir)
  if(NOT EXISTS "${dir}" AND IS_DIRECTORY "${host_dir}")
    get_filename_component(parent "${dir}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${host_dir}" "${dir}" SYMBOLIC)
  endif()
endforeach()
pc_query(flags --cflags --libs lumo-imaging tresk-standin)
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
unset(ENV{PKG_CONFIG_LIBDIR})
check_flags(sysroot "${flags}" lumo-imaging.h liblumo-imaging.so)
check_flags(sysroot "${flags}" tresk-standin.h libtresk-standin.so)
check_program(sysroot "${flags}" ${sysroot}/usr/${LIBDIR})
message(STATUS "pkg-config: Requires glib-2.0; the flags name the installed files for --prefix ${plain} "
               "and for --prefix /usr under a sysroot; a C program builds and runs against each")
