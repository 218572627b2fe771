# Read by cpack (CPACK_PROJECT_CONFIG_FILE) before it makes the .deb. The
# program loads GTK with dlopen, so dpkg-shlibdeps, run by CPack on the
# program, cannot see it; this builds the probe that links the same GTK and
# GLib calls (packaging/gtk_depends_probe.c) and puts what dpkg-shlibdeps
# computes for it into Depends, beside what CPack computes for the program.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

execute_process(
  COMMAND "${CPACK_CHAREDIT_CMAKE_COMMAND}" --build "${CPACK_CHAREDIT_BUILD_DIR}" --target gtk_depends_probe
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building gtk_depends_probe failed:\n${output}")
endif()

# dpkg-shlibdeps wants a debian/control in the folder it runs in.
set(work "${CPACK_CHAREDIT_BUILD_DIR}/gtk-depends")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/debian")
file(TOUCH "${work}/debian/control")
execute_process(
  COMMAND dpkg-shlibdeps -O "${CPACK_CHAREDIT_GTK_PROBE}"
  WORKING_DIRECTORY "${work}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
file(REMOVE_RECURSE "${work}")
if(NOT status EQUAL 0 OR NOT output MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps on ${CPACK_CHAREDIT_GTK_PROBE} gave no Depends:\n${output}${errors}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
