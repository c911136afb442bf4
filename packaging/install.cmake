# What `cmake --install` puts in place, and the Debian package CPack makes of it.
include(GNUInstallDirs)
# Installing and packaging take the build as it is; building is a step of its own.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

install(TARGETS ferrotape RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET ferrotape-gui)
  install(TARGETS ferrotape-gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/ferrotape-gui.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/ferrotape.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# The man page carries the version of the build.
configure_file(${PROJECT_SOURCE_DIR}/packaging/ferrotape.1.in
               ${PROJECT_BINARY_DIR}/packaging/ferrotape.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/ferrotape.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/ferrotape.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME ferrotape)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/_ferrotape
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME ferrotape)
set(CPACK_PACKAGE_VENDOR "Ferrotape")
set(CPACK_PACKAGE_CONTACT "Ferrotape developers <ferrotape@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "8-bit cassette converter: recordings, tape images, listings and pictures")
set(CPACK_PACKAGE_DESCRIPTION
    "Decodes cassette recordings of the Alice, Thomson MO5/MO6 and TO7/TO8, VG5000 and Hector into tape images, plays images back as recordings that the machines load, turns listings and machine code into images and Thomson .map pictures into bitmaps. A command line, ferrotape, and a dialog, ferrotape-gui.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Dependencies come from the libraries the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
