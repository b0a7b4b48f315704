# The Debian package: `cpack -G DEB` in a Release build folder gives
# orvane_<version>_<arch>.deb, installing to /usr. scripts/package-check
# builds, inspects, installs and removes it.
#
# Everything `cmake --install` installs goes in, whichever component it
# belongs to, so files added by other install() rules (the translations, for
# one) need nothing here.

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_ORVANE_PREFIX ${CMAKE_INSTALL_PREFIX})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ORVANE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keyboard-driven file finder with an AI agent")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary is the first line; this the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[Orvane lives in the system tray; a hot key opens a search panel that finds
files by name as you type, newest first. Describing a file in words asks an
AI agent, which looks through your files with read-only tools and fills the
result list; the renames, moves and trashing it proposes wait for your
approval. The local agents server comes with the package and starts on
demand.]=])

# Libraries come from what the programs link (dpkg-shlibdeps, in
# PackageDepends.cmake when packing, with Node.js as the agents server needs
# it). These are loaded or started at run time instead: the SVG icon engine
# (a Qt plugin) and the MIME database.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, shared-mime-info")
# Qt's own translations give its dialogs (the folder chooser, the message
# boxes) the user's language; without them those stay English.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "xdg-utils, adwaita-icon-theme, gnome-keyring | org.freedesktop.secrets, qt6-translations-l10n")
set(CPACK_ORVANE_PROGRAM ${CMAKE_BINARY_DIR}/orvane)
set(CPACK_ORVANE_HELPER_DIR ${ORVANE_BUILD_HELPER_DIR})
file(READ ${PROJECT_SOURCE_DIR}/agents/package.json _orvane_agents_package)
string(JSON _orvane_node GET "${_orvane_agents_package}" engines node)
string(REGEX MATCH "[0-9]+" CPACK_ORVANE_NODE_MAJOR "${_orvane_node}")
set(CPACK_ORVANE_AGENTS_BUNDLE ${ORVANE_AGENTS_BUNDLE})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackageDepends.cmake)

include(CPack)
