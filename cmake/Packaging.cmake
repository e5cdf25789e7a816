# The Debian packages (CPack, DEB generator, one per install component): bash scripts/package.sh
# builds them. tachyra: below /usr the program in bin, the desktop entry, the icons, the AppStream
# metainfo and the copyright and changelog files in their freedesktop and Debian places.
# ddd-parser-service: the parsing service, its manual page and its systemd unit.
set(TACHYRA_APP_ID example.tachyra.Tachyra)
set(TACHYRA_MAINTAINER "TVX Tachyra Team <support@tachyra.example>")
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
# Debian package names and their install components (installs that name none belong to tachyra,
# see CMAKE_INSTALL_DEFAULT_COMPONENT_NAME in the top CMakeLists.txt).
set(TACHYRA_DEB_PACKAGES tachyra ddd-parser-service)
set(TACHYRA_DEB_COMPONENTS tachyra parser_service)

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
# tachyra_gzip(<file>): <file>.gz beside it, or the configure step stops.
function(tachyra_gzip file)
    execute_process(COMMAND gzip -9 -n -f ${file} RESULT_VARIABLE gzipped)
    if(NOT gzipped EQUAL 0)
        message(FATAL_ERROR "gzip failed on ${file}")
    endif()
endfunction()
# Each package carries its own changelog and the copyright file in its doc folder.
foreach(package component IN ZIP_LISTS TACHYRA_DEB_PACKAGES TACHYRA_DEB_COMPONENTS)
    set(DEB_PACKAGE ${package})
    configure_file(${packaging}/changelog.in ${CMAKE_BINARY_DIR}/packaging/${package}/changelog @ONLY)
    tachyra_gzip(${CMAKE_BINARY_DIR}/packaging/${package}/changelog)
    install(FILES ${packaging}/copyright ${CMAKE_BINARY_DIR}/packaging/${package}/changelog.gz
            DESTINATION share/doc/${package} COMPONENT ${component})
endforeach()
foreach(page tachyra.1 ddd-parser-service.1)
    configure_file(${packaging}/${page} ${CMAKE_BINARY_DIR}/packaging/${page} COPYONLY)
    tachyra_gzip(${CMAKE_BINARY_DIR}/packaging/${page})
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/packaging/tachyra.1.gz DESTINATION share/man/man1
        COMPONENT tachyra)
install(FILES ${CMAKE_BINARY_DIR}/packaging/ddd-parser-service.1.gz DESTINATION share/man/man1
        COMPONENT parser_service)
# The parsing service's unit; Debian 12 keeps packaged units below /lib.
install(FILES ${packaging}/ddd-parser-service.service DESTINATION /lib/systemd/system
        COMPONENT parser_service)

set(CPACK_GENERATOR DEB)
# Two packages from one build: the program, and the parsing service with its systemd unit.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tachyra parser_service)
set(CPACK_DEBIAN_TACHYRA_PACKAGE_NAME tachyra)
set(CPACK_DEBIAN_PARSER_SERVICE_PACKAGE_NAME ddd-parser-service)
set(CPACK_PACKAGE_NAME tachyra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR TVX)
set(CPACK_PACKAGE_CONTACT ${TACHYRA_MAINTAINER})
# Each package's description starts with its own synopsis line. CPack 3.25 would put the one
# CPACK_PACKAGE_DESCRIPTION_SUMMARY before every component's, so that one stays unset.
set(TACHYRA_SUMMARY "download, archive and upload tachograph driver cards")
set(CPACK_PACKAGE_DESCRIPTION
    "Tachyra reads EU digital-tachograph driver cards of both generations\n"
    "through a PC/SC card reader, stores the download file (.ddd) in a local archive,\n"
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
set(CPACK_DEBIAN_TACHYRA_PACKAGE_DEPENDS "pcscd, curl, openssl, qt6-qpa-plugins, libqt6svg6")
# The virtual card reader is only for demonstrations without a real reader.
set(CPACK_DEBIAN_TACHYRA_PACKAGE_SUGGESTS vsmartcard-vpcd)
set(CPACK_COMPONENT_TACHYRA_DESCRIPTION "${TACHYRA_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
# The service needs only its libraries (dpkg-shlibdeps) and a TLS certificate of the admin's.
set(CPACK_DEBIAN_PARSER_SERVICE_PACKAGE_SECTION net)
set(CPACK_COMPONENT_PARSER_SERVICE_DESCRIPTION
    "decode tachograph driver-card downloads to JSON over HTTPS\n"
    "ddd-parser-service decodes EU digital-tachograph (both generations)\n"
    "driver-card download files (.ddd) posted to /json into JSON, with the\n"
    "verdict on their certificate chain and signatures, over HTTPS with an\n"
    "API key. It keeps no state. A systemd unit runs it as a dynamic user.")
string(JOIN "" CPACK_COMPONENT_PARSER_SERVICE_DESCRIPTION ${CPACK_COMPONENT_PARSER_SERVICE_DESCRIPTION})
include(CPack)
