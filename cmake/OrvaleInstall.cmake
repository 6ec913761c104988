# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts where (GNU layout), and the Debian package CPack makes of it:
# the client `orvale`, `orvale-cli`, `orvale-service` with its demo accounts, the desktop entry
# (also the handler of sip: and tel: links), AppStream metadata, the icon in the hicolor theme
# (SVG and PNG sizes rendered from it at build time), manual pages, copyright and changelog.
# Tests and benchmarks are not installed.
include(GNUInstallDirs)
# Installing does not build the whole tree (tests included) first: scripts/package builds what it
# installs, and the packaging test depends on it.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(ORVALE_APP_ID net.orvale.Orvale)
set(ORVALE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(ORVALE_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)
set(ORVALE_ICON_SIZES 16 24 32 48 64 128 256)

install(TARGETS orvale orvale-cli orvale-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# orvale-service finds its demo accounts here, relative to its own folder.
install(FILES ${PROJECT_SOURCE_DIR}/tools/orvale-service/accounts.txt
    DESTINATION ${CMAKE_INSTALL_DATADIR}/orvale)

install(FILES ${ORVALE_PACKAGING_DIR}/${ORVALE_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ORVALE_PACKAGING_DIR}/${ORVALE_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${ORVALE_PACKAGING_DIR}/${ORVALE_APP_ID}.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# PNG sizes of the icon, drawn by Qt's SVG renderer.
find_package(Qt6 REQUIRED COMPONENTS Gui Svg)
add_executable(orvale_render_icon ${ORVALE_PACKAGING_DIR}/render_icon.cpp)
target_link_libraries(orvale_render_icon PRIVATE Qt6::Gui Qt6::Svg)
orvale_target_defaults(orvale_render_icon)
set(icon_pngs "")
foreach(size IN LISTS ORVALE_ICON_SIZES)
    set(png ${ORVALE_PACKAGING_OUT}/icons/${size}x${size}/${ORVALE_APP_ID}.png)
    list(APPEND icon_pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_command(OUTPUT ${icon_pngs}
    # The renderer is a build tool: sanitizer builds must not fail it over Qt's memory at exit.
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
        $<TARGET_FILE:orvale_render_icon> ${ORVALE_PACKAGING_DIR}/${ORVALE_APP_ID}.svg
        ${ORVALE_PACKAGING_OUT}/icons ${ORVALE_ICON_SIZES}
    DEPENDS orvale_render_icon ${ORVALE_PACKAGING_DIR}/${ORVALE_APP_ID}.svg
    COMMENT "Rendering the application icon")

# Manual pages and the changelog are installed compressed, as Debian wants them.
set(compressed "")
foreach(page orvale.1 orvale-cli.1 orvale-service.1 changelog)
    set(gz ${ORVALE_PACKAGING_OUT}/${page}.gz)
    list(APPEND compressed ${gz})
    add_custom_command(OUTPUT ${gz}
        COMMAND ${CMAKE_COMMAND} -E copy ${ORVALE_PACKAGING_DIR}/${page} ${ORVALE_PACKAGING_OUT}/${page}
        COMMAND gzip -9 -n -f ${ORVALE_PACKAGING_OUT}/${page}
        DEPENDS ${ORVALE_PACKAGING_DIR}/${page}
        VERBATIM)
endforeach()
add_custom_target(orvale_desktop_files ALL DEPENDS ${icon_pngs} ${compressed})
install(FILES ${ORVALE_PACKAGING_OUT}/orvale.1.gz ${ORVALE_PACKAGING_OUT}/orvale-cli.1.gz
    ${ORVALE_PACKAGING_OUT}/orvale-service.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ORVALE_PACKAGING_OUT}/changelog.gz ${ORVALE_PACKAGING_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package.
set(ORVALE_PACKAGE_MAINTAINER "ORVALE developers <packages@orvale.invalid>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ORVALE developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop telephone client for the ORVALE calling service")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ORVALE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The extended description; CPack puts the summary before it and formats the lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "ORVALE logs in to the ORVALE calling service and places and receives calls:
telephone numbers from a dial pad, SIP addresses, and sip: and tel: links
opened elsewhere on the desktop. SIP runs over UDP and voice over RTP, both
scrambled as the service expects. Contacts, call history and saved logins
are kept in encrypted local files.

The package also holds orvale-cli, a headless client driven from standard
input, and orvale-service, a local stand-in for the service that runs
kamailio as its SIP registrar and proxy.")
# Dependencies come from the shared libraries the programs link; the skin's SVG images are read
# through Qt's SVG image plug-in, which no program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
# orvale-service runs kamailio; the client itself does not need it, and installing kamailio also
# installs its system service, so it is recommended (installed by default) rather than required.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "kamailio")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
