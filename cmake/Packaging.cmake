# The Debian package of the program (CPack, DEB generator): bash scripts/package.sh builds it.
# Everything lands below /usr: the program in bin, the desktop entry, the icons, the AppStream
# metainfo and the copyright and changelog files in their freedesktop and Debian places.
set(TACHYRA_APP_ID example.tachyra.Tachyra)
set(TACHYRA_MAINTAINER "TVX Tachyra Team <support@tachyra.example>")
set(packaging ${PROJECT_SOURCE_DIR}/packaging)

# Installing (and so packaging) builds only what is installed, not every test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(FILES ${packaging}/tachyra.desktop DESTINATION share/applications)
install(FILES ${packaging}/tachyra.metainfo.xml DESTINATION share/metainfo
        RENAME ${TACHYRA_APP_ID}.metainfo.xml)
set(icons ${PROJECT_SOURCE_DIR}/resources/icons)
install(FILES ${icons}/src/logo.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME tachyra.svg)
install(FILES ${icons}/img/png/logo_256x256.png DESTINATION share/icons/hicolor/256x256/apps
        RENAME tachyra.png)
install(FILES ${icons}/img/png/logo_64x64.png DESTINATION share/icons/hicolor/64x64/apps
        RENAME tachyra.png)
install(FILES ${icons}/img/png/logo.png DESTINATION share/icons/hicolor/32x32/apps
        RENAME tachyra.png)

# Debian wants the changelog compressed, reproducibly (no name, no time stamp).
set(MAINTAINER ${TACHYRA_MAINTAINER})
# A version without a Debian revision makes this a native package, whose changelog is "changelog".
configure_file(${packaging}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9 -n -f ${CMAKE_BINARY_DIR}/packaging/changelog
                RESULT_VARIABLE gzipped)
if(NOT gzipped EQUAL 0)
    message(FATAL_ERROR "gzip failed on the package changelog")
endif()
install(FILES ${packaging}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION share/doc/tachyra)
configure_file(${packaging}/tachyra.1 ${CMAKE_BINARY_DIR}/packaging/tachyra.1 COPYONLY)
execute_process(COMMAND gzip -9 -n -f ${CMAKE_BINARY_DIR}/packaging/tachyra.1
                RESULT_VARIABLE gzipped)
if(NOT gzipped EQUAL 0)
    message(FATAL_ERROR "gzip failed on the manual page")
endif()
install(FILES ${CMAKE_BINARY_DIR}/packaging/tachyra.1.gz DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tachyra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR TVX)
set(CPACK_PACKAGE_CONTACT ${TACHYRA_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download, archive and upload tachograph driver cards")
set(CPACK_PACKAGE_DESCRIPTION
    "Tachyra reads first-generation EU digital-tachograph driver cards through\n"
    "a PC/SC card reader, stores the download file (.ddd) in a local archive,\n"
    "stamps the card's last download time and uploads the archive to an FTP\n"
    "server over TLS.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TACHYRA_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tachyra.example/)
# Libraries come from dpkg-shlibdeps; the rest is what the program runs or loads at run time:
# the PC/SC service, curl and openssl for uploads, Qt's platform plugins for its window and the
# SVG plugins for its icons.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pcscd, curl, openssl, qt6-qpa-plugins, libqt6svg6")
# The virtual card reader is only for demonstrations without a real reader.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS vsmartcard-vpcd)
include(CPack)
