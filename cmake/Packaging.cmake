# Debian packages from the installed files: `cpack -G DEB` in the build folder writes
#   quillet_<version>_<arch>.deb          the programs, desktop entry, icons, manual pages, completion
#   python3-quillet_<version>_<arch>.deb  the quillet Python package (quillet.dask included)
# The Python package is apart so that installing the program does not bring in Python and NumPy.
# Library dependencies come from the binaries (dpkg-shlibdeps, Debian's dpkg-dev); what they load
# at run time without linking (Python, NumPy) is named here.

# The version is the program's own, from its version table: the one `quillet --version` shows.
file(READ ${CMAKE_SOURCE_DIR}/res/version.json version_table)
string(JSON QUILLET_PACKAGE_VERSION GET "${version_table}" FileVersionNumber)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/res/version.json)
if(NOT QUILLET_PACKAGE_VERSION STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "res/version.json says ${QUILLET_PACKAGE_VERSION} but project() says "
                        "${PROJECT_VERSION}: quillet and quillet-batch would report different "
                        "versions")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VERSION ${QUILLET_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillet developers")
set(CPACK_PACKAGE_CONTACT "Quillet developers <quillet@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.example.com/?from=quillet")

# Everything installed without a component of its own is the program.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME quillet)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SECTION graphics)
# The window's texts are Simplified Chinese, Qt's own dialogs included (their translations are
# loaded at start-up, not linked, so shlibdeps cannot see them); Qt's extra readers and its
# Wayland plugin are loaded the same way.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_RECOMMENDS
    "fonts-wqy-microhei | fonts-noto-cjk, qt6-image-formats-plugins, qt6-wayland")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SUGGESTS "python3-quillet")
# CPack puts the summary above these lines and indents them as Debian's control file wants.
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "Quillet opens a picture and, from a small floating panel, outlines it (Sobel
edges of each colour channel, optional smoothing, a threshold) into black
lines on white and cleans the result up with open and close filters.
quillet-batch does the same for many files from a shell.")

if(TARGET _quillet)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-quillet)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    # The module is built for one Python version (its file name says which).
    string(REPLACE "." ";" python_version "${QUILLET_PYTHON_VERSION}")
    list(GET python_version 0 python_major)
    list(GET python_version 1 python_minor)
    math(EXPR python_next "${python_minor} + 1")
    # The format modules it loads are the program's, of the same build.
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "quillet (= ${QUILLET_PACKAGE_VERSION}), \
python3 (>= ${QUILLET_PYTHON_VERSION}~), python3 (<< ${python_major}.${python_next}), python3-numpy")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-distributed")
    set(CPACK_DEBIAN_PYTHON_DESCRIPTION "The Python package quillet runs Quillet's outline, open and close on NumPy
arrays and reads and writes pictures as the program does; quillet.dask
converts many files on a Dask cluster (with python3-distributed).")
    # Python writes byte code beside the package when root imports it; remove it with the package,
    # as Debian's own Python packages do, so that removal leaves no folder behind.
    if(QUILLET_PYTHON_INSTALL_DIR)
        set(python_dir /usr/${QUILLET_PYTHON_INSTALL_DIR}/quillet)
    else()
        set(python_dir /usr/lib/python3/dist-packages/quillet)
    endif()
    file(WRITE ${CMAKE_BINARY_DIR}/deb-python/prerm "#!/bin/sh
set -e
if [ \"$1\" = remove ] || [ \"$1\" = upgrade ] || [ \"$1\" = deconfigure ]; then
    rm -rf ${python_dir}/__pycache__
fi
")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb-python/prerm)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    set(CPACK_COMPONENTS_ALL Unspecified python)
else()
    set(CPACK_COMPONENTS_ALL Unspecified)
endif()

include(CPack)
