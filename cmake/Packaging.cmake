# The Debian package of both programs, made by CPack from the install rules (./dev.sh package
# configures a Release build with the system's hardening flags and runs it). One package,
# "quillmere", holds every component; the programs are stripped and the dependencies come from
# the shared libraries they link (dpkg-shlibdeps).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmere)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Brantwick Software")
set(CPACK_PACKAGE_CONTACT "${QM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remove duplicate lines from text files")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_STRIP_COMMAND ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/StripPackagedPrograms.cmake)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QM_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QM_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The long description; CPack puts the summary above it and indents it for the control file (an
# empty line parts paragraphs).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quillmere removes duplicate lines from plain text. Of every group of equal
lines (compared byte by byte, with only the ASCII letters taken as equal
regardless of case) the first stays where it stood and the others are
deleted. On request the lines are sorted first, and empty lines are left
alone or removed.

quillmere_gui checks and fixes a file, every matching file of a folder
(keeping a backup copy of each changed file) or pasted text, in a window.
quillmere_ruzerid fixes one file, or standard input, from the command line.")

include(CPack)
