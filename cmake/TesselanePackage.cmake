# `cpack -G DEB` in a build folder makes a Debian package of what `cmake --install` puts in
# place (the tool with its manual page and bash completion, the module, the static libraries,
# the headers, the CMake package and the pkg-config files), under /usr. Its version is the
# project's. The shared libraries the tool and the module load (the codecs' libraries among
# them) become its dependencies through dpkg-shlibdeps (Debian: apt-get install dpkg-dev file);
# the development packages that linking the static codecs library needs are recommended.
set(CPACK_PACKAGE_NAME tesselane)
set(CPACK_PACKAGE_VENDOR "Tesselane developers")
set(CPACK_PACKAGE_CONTACT "Tesselane developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "image effects: the tesselane command-line tool and its C++17 library")
set(CPACK_PACKAGE_DESCRIPTION
    "Patchwork, tone, dithering, filters and geometry on RGBA pictures, read and written as BMP, PNG, JPEG, WebP, GIF, TIFF, HEIF and AVIF as this build's codecs allow. The package holds the tesselane tool with its manual page and bash completion, the loadable module libtesselane.so, the static libraries with their headers, a CMake package (find_package(Tesselane)) and pkg-config files.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(recommends "")
foreach(name IN LISTS TESSELANE_CODECS_BUILT)
    if(name STREQUAL "PNG")
        list(APPEND recommends libspng-dev zlib1g-dev)
    elseif(name STREQUAL "JPEG")
        list(APPEND recommends libjpeg-dev)
    elseif(name STREQUAL "WEBP")
        list(APPEND recommends libwebp-dev)
    elseif(name STREQUAL "LCMS")
        list(APPEND recommends liblcms2-dev)
    elseif(name STREQUAL "GIF")
        list(APPEND recommends libgif-dev)
    elseif(name STREQUAL "TIFF")
        list(APPEND recommends libtiff-dev)
    elseif(name STREQUAL "HEIF")
        list(APPEND recommends libheif-dev)
    endif()
endforeach()
if(recommends)
    list(APPEND recommends pkgconf)
    list(JOIN recommends ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
endif()

include(CPack)
