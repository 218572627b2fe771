# The Windows build of charedit: a 64-bit, statically linked GUI program
# cross-built with MinGW-w64 (cmake/mingw-w64-x86_64.cmake) against the
# static Allegro that scripts/build-allegro-windows makes. `make windows` runs
# both; by hand:
#   scripts/build-allegro-windows build-windows
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCMAKE_FIND_ROOT_PATH=$PWD/build-windows/allegro -DCMAKE_BUILD_TYPE=Release
# (CMAKE_PREFIX_PATH does not work for the Allegro prefix: with the
# toolchain's ONLY search mode it is looked for under the sysroot.)
enable_language(RC)

# 64-bit file offsets in the C runtime (off_t, lseek, struct stat), as on Linux.
add_compile_definitions(_FILE_OFFSET_BITS=64)

find_path(ALLEGRO_WINDOWS_INCLUDE_DIR allegro.h)
find_library(ALLEGRO_WINDOWS_LIBRARY alleg)
if(NOT ALLEGRO_WINDOWS_INCLUDE_DIR OR NOT ALLEGRO_WINDOWS_LIBRARY)
  message(FATAL_ERROR "No Allegro for Windows: run scripts/build-allegro-windows and pass "
                      "-DCMAKE_FIND_ROOT_PATH=<its build folder>/allegro")
endif()

# CLI11 and nlohmann-json are header-only and the same for every target, but
# the cross toolchain searches only its sysroot. Their two folders (never the
# rest of the host's /usr/include) are linked into one private folder.
set(CHAREDIT_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
foreach(folder CLI nlohmann)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "No /usr/include/${folder}: run scripts/install-deps")
  endif()
  file(MAKE_DIRECTORY ${CHAREDIT_HOST_HEADERS})
  file(CREATE_LINK /usr/include/${folder} ${CHAREDIT_HOST_HEADERS}/${folder} SYMBOLIC)
endforeach()
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${CHAREDIT_HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${CHAREDIT_HOST_HEADERS})

# Allegro's static library and what it needs from Windows (its own
# PLATFORM_LIBS). ALLEGRO_STATICLINK keeps allegro.h from declaring the
# functions as DLL imports.
add_library(allegro_windows INTERFACE)
target_include_directories(allegro_windows INTERFACE ${ALLEGRO_WINDOWS_INCLUDE_DIR})
target_compile_definitions(allegro_windows INTERFACE ALLEGRO_STATICLINK)
target_link_libraries(allegro_windows INTERFACE ${ALLEGRO_WINDOWS_LIBRARY}
  kernel32 user32 gdi32 comdlg32 ole32 dinput ddraw dxguid winmm dsound)

# What the program's version resource, its manifest and the installer say of
# it. The copyright line is LICENSE's own.
set(CHAREDIT_PUBLISHER "The charedit authors")
set(CHAREDIT_DESCRIPTION "Edit the character in a role-playing game's saved game")
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE CHAREDIT_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
set(CHAREDIT_GENERATED ${CMAKE_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/resources/charedit_version.h.in ${CHAREDIT_GENERATED}/charedit_version.h @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/charedit.manifest.in ${CHAREDIT_GENERATED}/charedit.manifest @ONLY)

# charedit_windows_program(TARGET): adds the Windows platform layer and the
# resources (icon, version, manifest), and links TARGET as a GUI program that
# needs no DLL beyond Windows' own (the C++ and GCC runtimes are linked in).
function(charedit_windows_program target)
  target_sources(${target} PRIVATE
    app/platform_windows.cpp
    resources/charedit_icon_windows.cpp
    resources/charedit.rc)
  # windres looks for the header and the manifest in its include folders.
  target_include_directories(${target} PRIVATE ${CHAREDIT_GENERATED})
  set_property(SOURCE resources/charedit.rc APPEND PROPERTY OBJECT_DEPENDS
    ${CHAREDIT_GENERATED}/charedit_version.h ${CHAREDIT_GENERATED}/charedit.manifest
    ${PROJECT_SOURCE_DIR}/resources/charedit.ico)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++ $<$<CONFIG:Release>:-s>)
endfunction()

# `make windows-installer`: build-windows/charedit-VERSION-setup.exe (NSIS,
# packaging/windows/charedit.nsi) and the portable
# build-windows/charedit-VERSION-win64.zip, both holding the program, the
# README and LICENCES.txt: charedit's licence and those of what the program
# links statically (Allegro; the MinGW-w64 runtime as Debian lists it).
set(CHAREDIT_MINGW_COPYRIGHT /usr/share/doc/mingw-w64-common/copyright)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE charedit_licence)
file(READ ${PROJECT_SOURCE_DIR}/packaging/copyright charedit_copyright)
string(FIND "${charedit_copyright}" "\nLicense: giftware\n" giftware_at REVERSE)
string(SUBSTRING "${charedit_copyright}" ${giftware_at} -1 charedit_giftware)
set(charedit_mingw_licence "(not found: ${CHAREDIT_MINGW_COPYRIGHT})")
if(EXISTS ${CHAREDIT_MINGW_COPYRIGHT})
  file(READ ${CHAREDIT_MINGW_COPYRIGHT} charedit_mingw_licence)
else()
  # Images that leave out /usr/share/doc: the installer would ship without it.
  message(WARNING "No ${CHAREDIT_MINGW_COPYRIGHT}: LICENCES.txt lacks the MinGW-w64 runtime's licence")
endif()
set(CHAREDIT_LICENCES ${CMAKE_BINARY_DIR}/LICENCES.txt)
file(WRITE ${CHAREDIT_LICENCES}.new
  "charedit\n========\n\n${charedit_licence}\n\n"
  "Allegro 4.4 (linked into charedit.exe, with charedit's patches)\n"
  "==============================================================\n${charedit_giftware}\n\n"
  "The C and C++ runtime of GCC (libgcc, libstdc++) is linked in under the GCC\n"
  "Runtime Library Exception, which puts no terms on the program.\n\n"
  "The MinGW-w64 runtime (linked into charedit.exe)\n"
  "===============================================\n\n${charedit_mingw_licence}")
# Copied only when it changed, so a new configure does not repack.
configure_file(${CHAREDIT_LICENCES}.new ${CHAREDIT_LICENCES} COPYONLY)

set(CHAREDIT_INSTALLER ${CMAKE_BINARY_DIR}/charedit-${PROJECT_VERSION}-setup.exe)
set(CHAREDIT_PORTABLE_NAME charedit-${PROJECT_VERSION}-win64)
set(CHAREDIT_PORTABLE_ZIP ${CMAKE_BINARY_DIR}/${CHAREDIT_PORTABLE_NAME}.zip)
set(CHAREDIT_PORTABLE_DIR ${CMAKE_BINARY_DIR}/portable/${CHAREDIT_PORTABLE_NAME})
add_custom_command(OUTPUT ${CHAREDIT_INSTALLER}
  COMMAND makensis -V2 -INPUTCHARSET UTF8
    -DVERSION=${PROJECT_VERSION} -DVERSION_QUAD=${PROJECT_VERSION}.0
    "-DPUBLISHER=${CHAREDIT_PUBLISHER}" "-DCOPYRIGHT=${CHAREDIT_COPYRIGHT}"
    "-DDESCRIPTION=${CHAREDIT_DESCRIPTION}"
    -DPROGRAM=$<TARGET_FILE:charedit> -DREADME=${PROJECT_SOURCE_DIR}/README.md
    -DLICENCES=${CHAREDIT_LICENCES} -DICON=${PROJECT_SOURCE_DIR}/resources/charedit.ico
    -DOUTFILE=${CHAREDIT_INSTALLER}
    ${PROJECT_SOURCE_DIR}/packaging/windows/charedit.nsi
  DEPENDS charedit ${PROJECT_SOURCE_DIR}/packaging/windows/charedit.nsi ${CHAREDIT_LICENCES}
    ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/resources/charedit.ico
  COMMENT "Packing ${CHAREDIT_INSTALLER}"
  VERBATIM)
# The zip unpacks into a folder of its own; -X leaves out Unix owners and times
# that mean nothing on Windows.
add_custom_command(OUTPUT ${CHAREDIT_PORTABLE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CHAREDIT_PORTABLE_DIR} ${CHAREDIT_PORTABLE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CHAREDIT_PORTABLE_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:charedit> ${CHAREDIT_PORTABLE_DIR}/charedit.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${CHAREDIT_PORTABLE_DIR}/README.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${CHAREDIT_LICENCES} ${CHAREDIT_PORTABLE_DIR}/LICENCES.txt
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/portable zip -q -r -X ${CHAREDIT_PORTABLE_ZIP} ${CHAREDIT_PORTABLE_NAME}
  DEPENDS charedit ${CHAREDIT_LICENCES} ${PROJECT_SOURCE_DIR}/README.md
  COMMENT "Packing ${CHAREDIT_PORTABLE_ZIP}"
  VERBATIM)
add_custom_target(windows_installer DEPENDS ${CHAREDIT_INSTALLER} ${CHAREDIT_PORTABLE_ZIP})
