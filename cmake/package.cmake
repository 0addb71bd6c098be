# What `cmake --install` puts beside the programs, and the Debian package of it all
# (`cpack -G DEB` in a build folder).
include(GNUInstallDirs)
if(UNIX)
    add_subdirectory(man)
    if(BILINEAR_DEMO_ZOOM AND BILINEAR_ZOOM_COMPLETION)
        install(FILES ${BILINEAR_ZOOM_COMPLETION}
                DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
    endif()
    # Debian wants the changelog compressed, like the manual pages.
    set(changelog ${PROJECT_BINARY_DIR}/changelog.gz)
    add_custom_command(OUTPUT ${changelog}
        COMMAND ${BILINEAR_DEMO_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog}
        DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
        COMMENT "Compressing the changelog")
    add_custom_target(changelog ALL DEPENDS ${changelog})
    install(FILES packaging/copyright ${changelog}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})
    if(BILINEAR_DEMO_WITH_PYTHON)
        install(FILES packaging/copyright ${changelog}
                DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/python3-bilinear-zoom COMPONENT python)
    endif()
    # A release build links the demo statically, on purpose (see the top level).
    if(demo_static_link)
        install(FILES packaging/static-demo.lintian-overrides CONFIGURATIONS Release
                DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${PROJECT_NAME})
    endif()
endif()

set(CPACK_PACKAGE_CONTACT "bilinear-demo developer <dev@bilinear-demo.invalid>")
# Debian shows the description as it is: lines of less than 80 columns.
set(CPACK_PACKAGE_DESCRIPTION "\
bilinear-demo narrates, in Korean, how an 8-bit image is held in memory (a\n\
flat block and an array of row pointers) and how it is zoomed with bilinear\n\
interpolation. bilinear-zoom applies exactly the same zoom to PNG, JPEG, PGM\n\
and PPM files.")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module is a package of its own, python3-bilinear-zoom, beside bilinear-demo
# (everything else), for the Python the build was made for.
if(BILINEAR_DEMO_WITH_PYTHON)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME ${PROJECT_NAME})
    set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION
        "${PROJECT_DESCRIPTION}\n${CPACK_PACKAGE_DESCRIPTION}")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-bilinear-zoom)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    set(python_version ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR})
    math(EXPR python_next "${Python3_VERSION_MINOR} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= ${python_version}~), \
python3 (<< ${Python3_VERSION_MAJOR}.${python_next}), python3-numpy")
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_project.cmake)
    set(CPACK_DEBIAN_PYTHON_DESCRIPTION "bilinear-demo's zoom for Python and numpy\n\
bilinear_zoom zooms numpy arrays exactly as bilinear-zoom zooms pictures: the\n\
demo's bilinear rule and its conventions, other libraries' resizes sample for\n\
sample, the explanation of one sample, and bilinear-zoom's image files.")
endif()
include(CPack)
