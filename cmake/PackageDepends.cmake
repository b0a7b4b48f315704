# Read by cpack before it packs: the prefix the package needs, and the
# package's dependencies.
if(NOT CPACK_ORVANE_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "The package installs to /usr, but this build folder was configured for "
                      "${CPACK_ORVANE_PREFIX}: configure it with -DCMAKE_INSTALL_PREFIX=/usr.")
endif()
if(NOT EXISTS "${CPACK_ORVANE_AGENTS_BUNDLE}/package.json")
  message(FATAL_ERROR "The agents server's bundle is missing (${CPACK_ORVANE_AGENTS_BUNDLE}): "
                      "install npm (scripts/install-deps), configure again and build before packing.")
endif()

# The agents server needs the Node.js that package.json's "engines" names.
# When the build machine's was older (Debian 12 has 18), the bundle carries
# the runtime it was tested with and the package needs no nodejs; otherwise
# it depends on one.
set(_node "${CPACK_ORVANE_AGENTS_BUNDLE}/runtime/bin/node")
if(NOT EXISTS "${_node}")
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", nodejs (>= ${CPACK_ORVANE_NODE_MAJOR})")
endif()

# The libraries that the programs link, found by dpkg-shlibdeps as
# CPACK_DEBIAN_PACKAGE_SHLIBDEPS would, but on the programs only: the
# program, every helper, the Node.js runtime and native addons. (CPack asks
# `file` about each of the bundle's ten thousand files, one process apiece,
# which takes many minutes.)
set(_programs "${CPACK_ORVANE_PROGRAM}")
file(GLOB _helpers LIST_DIRECTORIES false "${CPACK_ORVANE_HELPER_DIR}/*")
foreach(_helper IN LISTS _helpers)
  if(NOT IS_SYMLINK "${_helper}")
    list(APPEND _programs "${_helper}")
  endif()
endforeach()
file(GLOB_RECURSE _addons "${CPACK_ORVANE_AGENTS_BUNDLE}/*.node")
list(APPEND _programs ${_addons})
if(EXISTS "${_node}")
  list(APPEND _programs "${_node}")
endif()
foreach(_program IN LISTS _programs)
  if(NOT EXISTS "${_program}")
    message(FATAL_ERROR "${_program} is missing: build before packing.")
  endif()
endforeach()
set(_work "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps")
file(REMOVE_RECURSE "${_work}")
file(WRITE "${_work}/debian/control" "")
execute_process(
  COMMAND dpkg-shlibdeps -O ${_programs}
  WORKING_DIRECTORY "${_work}"
  OUTPUT_VARIABLE _found
  ERROR_VARIABLE _errors
  RESULT_VARIABLE _status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _status EQUAL 0 OR NOT _found MATCHES "^shlibs:Depends=(.+)$")
  message(FATAL_ERROR "dpkg-shlibdeps failed (install dpkg-dev): ${_errors}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}, ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
