# Read by cpack: with a package per component, each Debian description carries its own first
# line, the package's summary, in place of the one summary CPack would put before them all.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEB_COMPONENT_INSTALL)
    unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
