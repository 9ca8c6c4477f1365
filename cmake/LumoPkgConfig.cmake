# pkg-config files that name the prefix given at install time.
#
#   lumo_install_pkgconfig(<template.pc.in> COMPONENT <component>)
#
# The template's @LUMO_PC_PREFIX@ becomes the prefix that cmake --install
# installs into (--prefix, else CMAKE_INSTALL_PREFIX; without DESTDIR, which
# only stages the files), @LUMO_PC_LIBDIR@ and @LUMO_PC_INCLUDEDIR@ the
# library and include directories (under ${prefix} unless they are
# absolute); every other @VAR@ is configured at configure time.  A sysroot
# (PKG_CONFIG_SYSROOT_DIR) then finds the files where DESTDIR put them.  The
# file goes to <libdir>/pkgconfig in <component>.
include_guard(GLOBAL)

function(lumo_install_pkgconfig template)
  cmake_parse_arguments(P "" "COMPONENT" "" ${ARGN})
  if(NOT P_COMPONENT OR P_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "lumo_install_pkgconfig(${template} COMPONENT <component>)")
  endif()
  get_filename_component(template "${template}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(name "${template}" NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
      set(LUMO_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
      set(LUMO_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
  endforeach()
  # First pass now: everything but the prefix, which stays a placeholder.
  set(LUMO_PC_PREFIX "@LUMO_PC_PREFIX@")
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/${name}.in)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig-install/${name})
  configure_file(${template} ${stage} @ONLY)
  # Second pass when installing, with the prefix of that install.
  install(CODE "set(LUMO_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
configure_file(\"${stage}\" \"${out}\" @ONLY)" COMPONENT ${P_COMPONENT})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${P_COMPONENT})
endfunction()
