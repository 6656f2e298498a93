# SPDX-License-Identifier: MIT
# The Debian package (scripts/package.sh): CPack's DEB generator over the same install rules as
# `cmake --install`, the library dependencies computed by dpkg-shlibdeps, plus what the program
# loads at run time without linking it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VENDOR "The Vantrel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "photo station: portraits with a name strip, uploaded by FTP")
set(CPACK_PACKAGE_DESCRIPTION "\
Vantrel shows a camera's live picture cut to a portrait frame, takes the
portrait with the person's name stamped in a white strip, saves it as a JPEG
file and uploads it to an FTP server at once. The name is typed in or handed
over by another program through the X11 clipboard.

The installation's defaults (FTP server, code page, extra video sources) are
kept in /etc/vantrel/vantrel.ini.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_VANTREL_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VANTREL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VANTREL_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time: appsink, videoconvertscale and the test sources (plugins-base), the camera
# provider, v4l2src and jpegdec (plugins-good), the face of the Chinese texts, and the
# frontal-face cascade (opencv-data; the OpenCV libraries themselves are linked). Qt's xcb
# platform plugin comes with libqt6gui6, which the libraries already bring.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, fonts-wqy-microhei, opencv-data")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
