# The Debian packages, made by CPack from the install rules (./dev.sh package configures a
# Release build with the system's hardening flags and runs it). Split the Debian way, one package
# per install component, so that a server can have the console program without Qt:
#   quillmere-cli  (component "console"): quillmere_ruzerid, its manual page and completion;
#                  its dependencies are the C and C++ libraries and ICU only;
#   quillmere      (component "gui"): quillmere_gui, its desktop entry, icons, metadata, manual
#                  page and the documents the window shows; it depends on quillmere-cli of the
#                  same version and on Qt.
# A build without the window (QM_BUILD_GUI=OFF) packages quillmere-cli alone. The programs are
# stripped and each package's dependencies come from the shared libraries its programs link
# (dpkg-shlibdeps).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmere)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Brantwick Software")
set(CPACK_PACKAGE_CONTACT "${QM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_STRIP_COMMAND ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/StripPackagedPrograms.cmake)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL console)
if(QM_BUILD_GUI)
  list(APPEND CPACK_COMPONENTS_ALL gui)
endif()
set(CPACK_COMPONENT_GUI_DEPENDS console)
# The window's package names the console's with its exact version: "quillmere-cli (= 1.2)".
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QM_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QM_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME quillmere-cli)
set(CPACK_DEBIAN_GUI_PACKAGE_NAME quillmere)
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION x11)

# The descriptions: the first line is the package's summary, the rest its long description
# (CPack indents it for the control file; an empty line parts paragraphs).
set(qmAbout
    "Quillmere removes duplicate lines from plain text. Of every group of equal
lines (compared byte by byte, with only the ASCII letters taken as equal
regardless of case) the first stays where it stood and the others are
deleted. On request the lines are sorted first, and empty lines are left
alone or removed.")
set(CPACK_DEBIAN_CONSOLE_DESCRIPTION
    "remove duplicate lines from text files (command line)
${qmAbout}

This package holds the console program, quillmere_ruzerid, which fixes one
file, or standard input, from the command line. It needs no window system.")
set(CPACK_DEBIAN_GUI_DESCRIPTION
    "remove duplicate lines from text files (window program)
${qmAbout}

This package holds the window program, quillmere_gui, which checks and fixes a
file, every matching file of a folder (keeping a backup copy of each changed
file) or pasted text. The console program comes with quillmere-cli.")

include(CPack)
