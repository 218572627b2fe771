# The Linux build's Allegro: the static core library that
# scripts/build-allegro-linux makes from Debian's source package with our
# patches (the series in scripts/patches/linux/), built on the first
# configure and cached in CHAREDIT_ALLEGRO_BUILD (this build tree unless told otherwise: `make
# sanitize` shares the one of build/). Nothing is installed on the system.
set(CHAREDIT_ALLEGRO_BUILD "${CMAKE_BINARY_DIR}" CACHE PATH
    "Folder where scripts/build-allegro-linux builds and caches Allegro")
set(CHAREDIT_ALLEGRO_PREFIX "${CHAREDIT_ALLEGRO_BUILD}/allegro")

file(GLOB CHAREDIT_ALLEGRO_PATCHES "${PROJECT_SOURCE_DIR}/scripts/patches/linux/*.patch")
list(APPEND CHAREDIT_ALLEGRO_PATCHES "${PROJECT_SOURCE_DIR}/scripts/patches/linux/series")
set(CHAREDIT_ALLEGRO_SCRIPT "${PROJECT_SOURCE_DIR}/scripts/build-allegro-linux")
# A changed series, patch or script configures again, which builds the
# library again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CHAREDIT_ALLEGRO_PATCHES} ${CHAREDIT_ALLEGRO_SCRIPT}
             "${PROJECT_SOURCE_DIR}/scripts/allegro-source.sh")
message(STATUS "Allegro: ${CHAREDIT_ALLEGRO_PREFIX} (built by scripts/build-allegro-linux when missing or stale)")
execute_process(COMMAND bash "${CHAREDIT_ALLEGRO_SCRIPT}" "${CHAREDIT_ALLEGRO_BUILD}"
                RESULT_VARIABLE CHAREDIT_ALLEGRO_RESULT)
if(NOT CHAREDIT_ALLEGRO_RESULT EQUAL 0)
  message(FATAL_ERROR "scripts/build-allegro-linux failed (logs in ${CHAREDIT_ALLEGRO_BUILD})")
endif()

# Its own PLATFORM_LIBS: the X11 libraries it calls, the maths and
# real-time libraries, and threads.
find_package(X11 REQUIRED)
find_package(Threads REQUIRED)
foreach(part Xext Xcursor Xpm Xxf86vm)
  if(NOT TARGET X11::${part})
    message(FATAL_ERROR "No lib${part}: run scripts/install-deps")
  endif()
endforeach()
add_library(allegro_static STATIC IMPORTED)
set_target_properties(allegro_static PROPERTIES
  IMPORTED_LOCATION "${CHAREDIT_ALLEGRO_PREFIX}/lib/liballeg.a"
  INTERFACE_INCLUDE_DIRECTORIES "${CHAREDIT_ALLEGRO_PREFIX}/include"
  INTERFACE_LINK_LIBRARIES "X11::Xcursor;X11::Xpm;X11::Xxf86vm;X11::Xext;X11::X11;Threads::Threads;m;rt")
