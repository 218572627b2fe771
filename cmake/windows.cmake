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
