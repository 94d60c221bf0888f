# Where `cmake --install` puts the programs and their files, and the Debian package that CPack makes of them.
#
# The programs find their files from their own folder, in the build tree as installed: the proxy's templates and
# images in "../share/zorv/proxy" (the build stages them there too), the install engine beside the downloader.
include(GNUInstallDirs)

install(TARGETS ZorvDownloader lumoproxy zorv_install_engine RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/proxy/ DESTINATION ${CMAKE_INSTALL_DATADIR}/zorv/proxy)
install(FILES ${PROJECT_SOURCE_DIR}/data/desktop/org.zorv.ZorvDownloader.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/desktop/org.zorv.ZorvDownloader.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# polkit matches the engine by its installed path, which is known only when installing (the package's is /usr).
set(policy ${PROJECT_BINARY_DIR}/share/polkit-1/actions/org.zorv.install-engine.policy)
install(CODE "
    set(ZORV_INSTALL_ENGINE_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zorv_install_engine\")
    configure_file(\"${PROJECT_SOURCE_DIR}/data/org.zorv.install-engine.policy.in\" \"${policy}\" @ONLY)
")
install(FILES ${policy} DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)

set(CPACK_PACKAGE_NAME zorv-downloader)
set(CPACK_PACKAGE_VENDOR "Zorv Downloader")
set(CPACK_PACKAGE_CONTACT "Zorv Downloader <zorv@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Saves video and audio from web pages")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop program that saves video and audio from web pages by driving yt-dlp and FFmpeg, keeps its downloads\
 across restarts and can spot media in the browser's traffic through a local proxy.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# The libraries (Qt, ICU, libcurl, OpenSSL, PCRE2, ...) are read from the programs; the rest is run or loaded by name:
# the engine and FFmpeg, pkexec for the install engine, certutil and the system bundle for the proxy's authority,
# gsettings for the desktop's proxy, the file manager and browser through xdg-open and D-Bus, Qt's X11 platform and
# SVG plugins, and the flags of the languages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "yt-dlp, ffmpeg, pkexec, ca-certificates, libnss3-tools, libglib2.0-bin, xdg-utils, dbus, libqt6gui6, libqt6svg6,\
 qt6-qpa-plugins, iso-flags-svg")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, fonts-dejavu-core, gsettings-desktop-schemas")
include(CPack)
