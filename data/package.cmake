# The Debian package, made by `cpack -G DEB` from the install rules (data/CMakeLists.txt).
# Run-time dependencies are computed from the installed executable by dpkg-shlibdeps, so
# they follow the libraries the build actually links.

include(GNUInstallDirs)

# One version everywhere: the one the program reports ("0.9.330 (60ee8749)" -> 0.9.330).
file(STRINGS ${PROJECT_SOURCE_DIR}/ostrane-gui/src/shared/version.hpp OSTRANE_VERSION_LINE
     REGEX "kVersion = \"[0-9.]+")
string(REGEX MATCH "[0-9]+(\\.[0-9]+)+" OSTRANE_PACKAGE_VERSION "${OSTRANE_VERSION_LINE}")
if(NOT OSTRANE_PACKAGE_VERSION)
  message(FATAL_ERROR "no version found in ostrane-gui/src/shared/version.hpp")
endif()

set(OSTRANE_PACKAGE_NAME quarnvale-monitor)
# Whoever builds a package answers for it: by default the builder's git identity, else
# set OSTRANE_PACKAGE_MAINTAINER ("Name <address>") when configuring.
set(OSTRANE_PACKAGE_MAINTAINER "" CACHE STRING "The package's Maintainer: \"Name <address>\"")
set(OSTRANE_MAINTAINER ${OSTRANE_PACKAGE_MAINTAINER})
if(NOT OSTRANE_MAINTAINER)
  find_program(OSTRANE_GIT git)
  if(OSTRANE_GIT)
    execute_process(COMMAND ${OSTRANE_GIT} config user.name WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE git_name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${OSTRANE_GIT} config user.email WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE git_email OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(git_name AND git_email)
      set(OSTRANE_MAINTAINER "${git_name} <${git_email}>")
    endif()
  endif()
endif()
if(NOT OSTRANE_MAINTAINER)
  set(OSTRANE_MAINTAINER "quarnvale Monitor developers <monitor@quarnvale.example>")
  message(STATUS "No package maintainer known: set OSTRANE_PACKAGE_MAINTAINER to yours")
endif()

# Debian wants a copyright file and a changelog in the package's documentation folder.
# The changelog is compressed reproducibly (no name, no time stamp in the gzip header).
set(OSTRANE_PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${OSTRANE_PACKAGE_NAME})
set(OSTRANE_CHANGELOG ${PROJECT_BINARY_DIR}/package/changelog)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
# The entries are in data/changelog; the package's maintainer signs them.
file(READ ${CMAKE_CURRENT_LIST_DIR}/changelog OSTRANE_CHANGELOG_TEXT)
string(REPLACE "@PACKAGE@" "${OSTRANE_PACKAGE_NAME}" OSTRANE_CHANGELOG_TEXT "${OSTRANE_CHANGELOG_TEXT}")
string(REPLACE "@VERSION@" "${OSTRANE_PACKAGE_VERSION}" OSTRANE_CHANGELOG_TEXT "${OSTRANE_CHANGELOG_TEXT}")
string(REPLACE "@MAINTAINER@" "${OSTRANE_MAINTAINER}" OSTRANE_CHANGELOG_TEXT "${OSTRANE_CHANGELOG_TEXT}")
file(WRITE ${OSTRANE_CHANGELOG} "${OSTRANE_CHANGELOG_TEXT}")
find_program(OSTRANE_GZIP gzip REQUIRED)
execute_process(COMMAND ${OSTRANE_GZIP} -9nf ${OSTRANE_CHANGELOG} COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${OSTRANE_CHANGELOG}.gz DESTINATION ${OSTRANE_PACKAGE_DOC_DIR})

# The manual page, with the version the program reports, compressed as Debian wants.
set(OSTRANE_MANPAGE ${PROJECT_BINARY_DIR}/package/ostrane-gui.1)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ostrane-gui.1.in ${OSTRANE_MANPAGE} @ONLY)
execute_process(COMMAND ${OSTRANE_GZIP} -9nf ${OSTRANE_MANPAGE} COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${OSTRANE_MANPAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${OSTRANE_PACKAGE_DOC_DIR})

# cpack packages the build tree as it is: installing (and so packaging) builds nothing,
# and fails plainly when the program has not been built.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${OSTRANE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${OSTRANE_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "${OSTRANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop monitor of live trading alerts")
set(CPACK_PACKAGE_DESCRIPTION
"An alert server streams alert rows (symbol, price, move, volume, float,
quality tier, alert type, the server's evaluation and news); the monitor
keeps a bounded list that survives a restart, shows it in a filterable,
sortable, groupable table, sounds a tone for top-tier alerts, runs pattern
and news feeds with an article reader, and opens a per-symbol dossier.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The install tree's folders as Debian expects them, whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not a library, so not found by dpkg-shlibdeps: the program runs sensible-browser (among
# other openers) to open a chart page.
set(CPACK_DEBIAN_PACKAGE_DEPENDS sensible-utils)
# Not linked: the service that speaks alerts when the user turns that on.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS speech-dispatcher)
include(CPack)
