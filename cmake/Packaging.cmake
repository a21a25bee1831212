# `cmake --install build/release`, and `cpack --config build/release/CPackConfig.cmake` for a .deb.
include(GNUInstallDirs)
set(resources ${PROJECT_SOURCE_DIR}/shell/resources)
install(TARGETS tavrin)
install(FILES ${resources}/id.tavrin.desktop.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${resources}/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME id.tavrin.desktop.svg)
install(FILES ${PROJECT_SOURCE_DIR}/docs/licences.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavrin)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrin)
set(CPACK_PACKAGE_CONTACT "The Tavrin developers")
set(CPACK_PACKAGE_DESCRIPTION "Chat, groups, files, calls, meetings, livestreams and an offline mesh, end-to-end encrypted.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What is loaded at run time, which the scan for libraries cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6webenginecore6-bin, libqt6svg6, qt6-qpa-plugins, libsecret-1-0, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, fonts-noto-color-emoji, fonts-noto-core, fonts-noto-cjk")
include(CPack)
