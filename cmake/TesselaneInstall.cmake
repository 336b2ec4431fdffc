# What `cmake --install` puts in place: the headers, the static core with a CMake package
# (find_package(Tesselane) gives tesselane::core) and a pkg-config file, and the codecs
# component likewise (find_package(Tesselane COMPONENTS codecs) gives tesselane::codecs;
# pkg-config tesselane-codecs). The module and the tool install themselves from their own
# folders.
include(CMakePackageConfigHelpers)

set(TESSELANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tesselane)

install(TARGETS tesselane_core EXPORT TesselaneTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The headers of the C++ surface, listed in tesselane/CMakeLists.txt (internal ones, under
# detail/, stay behind); entry/ installs its own header with the module.
foreach(header IN LISTS TESSELANE_PUBLIC_HEADERS)
    get_filename_component(folder "${header}" DIRECTORY)
    install(FILES "${PROJECT_SOURCE_DIR}/tesselane/${header}"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/tesselane/${folder}")
endforeach()
install(EXPORT TesselaneTargets NAMESPACE tesselane:: DESTINATION ${TESSELANE_CMAKE_DIR})
install(TARGETS tesselane_ops EXPORT TesselaneTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(header IN LISTS TESSELANE_OPS_PUBLIC_HEADERS)
    get_filename_component(folder "${header}" DIRECTORY)
    install(FILES "${PROJECT_SOURCE_DIR}/tesselane/${header}"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/tesselane/${folder}")
endforeach()
install(TARGETS tesselane_codecs EXPORT TesselaneCodecsTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(header IN LISTS TESSELANE_CODECS_PUBLIC_HEADERS)
    get_filename_component(folder "${header}" DIRECTORY)
    install(FILES "${PROJECT_SOURCE_DIR}/tesselane/${header}"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/tesselane/${folder}")
endforeach()
install(EXPORT TesselaneCodecsTargets NAMESPACE tesselane:: DESTINATION ${TESSELANE_CMAKE_DIR})

configure_package_config_file(cmake/TesselaneConfig.cmake.in
    "${PROJECT_BINARY_DIR}/TesselaneConfig.cmake"
    INSTALL_DESTINATION ${TESSELANE_CMAKE_DIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/TesselaneConfigVersion.cmake"
    COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/TesselaneConfig.cmake"
              "${PROJECT_BINARY_DIR}/TesselaneConfigVersion.cmake"
    DESTINATION ${TESSELANE_CMAKE_DIR})

# pkg-config finds the prefix from where the file lies, so an installation may be moved (and
# `cmake --install --prefix` may pick another prefix than the configured one).
set(TESSELANE_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
        set(TESSELANE_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
        set(TESSELANE_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
endforeach()
if(IS_ABSOLUTE "${TESSELANE_PC_DIR}")
    set(TESSELANE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH TESSELANE_PC_UP "/prefix/${TESSELANE_PC_DIR}" "/prefix")
    set(TESSELANE_PC_PREFIX "\${pcfiledir}/${TESSELANE_PC_UP}")
endif()
configure_file(cmake/tesselane.pc.in "${PROJECT_BINARY_DIR}/tesselane.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/tesselane.pc" DESTINATION ${TESSELANE_PC_DIR})
set(TESSELANE_CODECS_PC_REQUIRES "")
foreach(name IN LISTS TESSELANE_CODECS_BUILT)
    if(name STREQUAL "PNG")
        string(APPEND TESSELANE_CODECS_PC_REQUIRES " spng zlib")
    elseif(name STREQUAL "JPEG")
        string(APPEND TESSELANE_CODECS_PC_REQUIRES " libjpeg")
    elseif(name STREQUAL "WEBP")
        string(APPEND TESSELANE_CODECS_PC_REQUIRES " libwebp libwebpmux libwebpdemux")
    elseif(name STREQUAL "LCMS")
        string(APPEND TESSELANE_CODECS_PC_REQUIRES " lcms2")
    elseif(name STREQUAL "GIF")
        string(APPEND TESSELANE_CODECS_PC_REQUIRES " libgif")
    elseif(name STREQUAL "TIFF")
        string(APPEND TESSELANE_CODECS_PC_REQUIRES " libtiff-4")
    elseif(name STREQUAL "HEIF")
        string(APPEND TESSELANE_CODECS_PC_REQUIRES " libheif")
    endif()
endforeach()
string(STRIP "${TESSELANE_CODECS_PC_REQUIRES}" TESSELANE_CODECS_PC_REQUIRES)
configure_file(cmake/tesselane-codecs.pc.in "${PROJECT_BINARY_DIR}/tesselane-codecs.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/tesselane-codecs.pc" DESTINATION ${TESSELANE_PC_DIR})
