# Install rules and the Debian package (`make package`, CPack DEB).
# Only the program and its desktop files are installed; the test tools
# (make_sample, close_window, the test programs) have no install rule.
include(GNUInstallDirs)

# Placeholder until the project has a public home; the same base is in
# packaging/charedit.metainfo.xml (homepage, screenshot) and packaging/copyright.
set(CHAREDIT_HOMEPAGE "https://example.invalid/charedit")

# The program finds out that it was installed by looking for its desktop entry
# at this path relative to its own folder; see app/debug_log.cpp.
file(RELATIVE_PATH CHAREDIT_INSTALL_MARKER
     "${CMAKE_INSTALL_FULL_BINDIR}"
     "${CMAKE_INSTALL_FULL_DATADIR}/applications/charedit.desktop")
target_compile_definitions(charedit_window PRIVATE CHAREDIT_INSTALL_MARKER="${CHAREDIT_INSTALL_MARKER}")

# Debian's hardening for what the package ships: fortified libc calls (they
# need optimisation, so not in Debug) and a read-only GOT (relro + bindnow).
# Lintian's remaining info tag, binary-has-unneeded-section .comment, stays:
# CPack's strip takes no options, and the section only names the compiler.
foreach(target charedit charedit_window charedit_core)
  target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endforeach()
target_link_options(charedit PRIVATE -Wl,-z,relro -Wl,-z,now)
target_link_options(charedit_window PRIVATE -Wl,-z,relro -Wl,-z,now)

# Compressed documents: the man page carries the version from project(), the
# changelog is copied; gzip -n keeps the package reproducible.
set(CHAREDIT_MAN_PAGE ${CMAKE_BINARY_DIR}/charedit.1.gz)
set(CHAREDIT_CHANGELOG ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${CHAREDIT_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/packaging/charedit.1 -DOUT=${CHAREDIT_MAN_PAGE}
          -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/gzip_doc.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/charedit.1 ${PROJECT_SOURCE_DIR}/cmake/gzip_doc.cmake
  VERBATIM)
add_custom_command(
  OUTPUT ${CHAREDIT_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/packaging/changelog -DOUT=${CHAREDIT_CHANGELOG}
          -P ${PROJECT_SOURCE_DIR}/cmake/gzip_doc.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_SOURCE_DIR}/cmake/gzip_doc.cmake
  VERBATIM)
add_custom_target(charedit_docs ALL DEPENDS ${CHAREDIT_MAN_PAGE} ${CHAREDIT_CHANGELOG})

install(TARGETS charedit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Where app/window_module.cpp looks for it (CHAREDIT_WINDOW_MODULE_PATH).
install(TARGETS charedit_window LIBRARY DESTINATION ${CHAREDIT_WINDOW_MODULE_DIR})
install(FILES packaging/charedit.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/charedit.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        RENAME io.github.charedit.metainfo.xml)
install(FILES resources/charedit-16.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/16x16/apps
        RENAME charedit.png)
install(FILES resources/charedit-32.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps
        RENAME charedit.png)
install(FILES resources/charedit.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CHAREDIT_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/charedit.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME charedit)
install(FILES packaging/copyright ${CHAREDIT_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The GTK probe for Depends: a shared object linking the functions the
# program looks up in GTK and GLib, and only the libraries that hold them.
# Not installed and not built by default; cmake/gtk_depends.cmake builds it.
add_library(gtk_depends_probe MODULE EXCLUDE_FROM_ALL packaging/gtk_depends_probe.c)
target_include_directories(gtk_depends_probe PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(gtk_depends_probe PRIVATE PkgConfig::GTK3)
# Never run, so no sanitizer or fuzzer instrumentation: its links would add
# their run-times to Depends.
set_target_properties(gtk_depends_probe PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra" LINK_OPTIONS "")
target_link_options(gtk_depends_probe PRIVATE -Wl,--as-needed -Wl,-z,defs)
set_target_properties(gtk_depends_probe PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The .deb. Its version is project()'s; Depends is computed by dpkg-shlibdeps
# from the libraries the program links and, for GTK, those the probe above
# links. Lintian (tests/packaging) reports no
# error and no warning; what it took:
# - changelog.gz: a package without one is an error (no-changelog);
# - section utils, not games: the program is a tool for a game's files and
#   lives in /usr/bin, where policy puts games in /usr/games;
# - stripped binary with the hardening flags above; the man page gzipped.
# The version has no Debian revision, so lintian treats the package as native.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME charedit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The charedit authors <charedit@example.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# GTK is loaded only when a dialog is shown (app/platform_gtk.cpp), so no link
# tells dpkg-shlibdeps about it: cmake/gtk_depends.cmake sets Depends at cpack
# time from the probe below, and CPack adds what it computes for the program.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/gtk_depends.cmake)
set(CPACK_CHAREDIT_CMAKE_COMMAND ${CMAKE_COMMAND})
set(CPACK_CHAREDIT_BUILD_DIR ${CMAKE_BINARY_DIR})
set(CPACK_CHAREDIT_GTK_PROBE ${CMAKE_BINARY_DIR}/gtk_depends_probe.so)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${CHAREDIT_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"editor for the character in a role-playing game's saved game
charedit opens a saved game of a role-playing game and shows its character
in one window: name, level, experience and skill points for reference, and
64 named values in three lists, each changed by one per click.
.
Closing the window writes the values back. Only the block that holds them
is changed, and the file is replaced safely, so a crash leaves either the
old or the new saved game complete.")
include(CPack)

if(BUILD_TESTING)
  add_subdirectory(tests/packaging)
endif()
