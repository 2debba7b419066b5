# Install rules and the CPack archive.
#
# The client finds everything next to its own executable and writes config.ini,
# cache.txt and GUILog.txt there, so it installs as one portable directory that
# its user can write: <prefix>/Velmorant. The reference server is a program of its
# own and installs as <prefix>/bin/velmorant-server.
include(GNUInstallDirs)

set(VELMORANT_INSTALL_CLIENT_DIR "Velmorant" CACHE STRING
    "Client directory below the install prefix")
set(VELMORANT_INSTALL_SERVER_DIR "${CMAKE_INSTALL_BINDIR}" CACHE STRING
    "Directory of the reference server below the install prefix")
set(client_dir "${VELMORANT_INSTALL_CLIENT_DIR}")

if(TARGET velmorant_gui)
  install(TARGETS velmorant_gui RUNTIME DESTINATION "${client_dir}" COMPONENT client)
endif()
install(TARGETS velmorant_core RUNTIME DESTINATION "${client_dir}" COMPONENT client)
install(FILES ${PROJECT_SOURCE_DIR}/data/language.ini ${PROJECT_SOURCE_DIR}/data/country.ini
        DESTINATION "${client_dir}" COMPONENT client)
install(FILES ${PROJECT_SOURCE_DIR}/src/ui/icons/busy.svg ${PROJECT_SOURCE_DIR}/src/ui/icons/idle.svg
        DESTINATION "${client_dir}/icons" COMPONENT client)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/velmorant-128.png
        DESTINATION "${client_dir}/icons" RENAME velmorant.png COMPONENT client)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/install-menu-entry.sh
        DESTINATION "${client_dir}" COMPONENT client)

# The menu entry names absolute paths, so it is written at install time for the
# prefix actually used (cmake --install --prefix, or CPack's staging prefix; an
# unpacked archive that was moved runs install-menu-entry.sh to mend it).
install(CODE "
  set(VELMORANT_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/packaging/velmorant.desktop.in\")
  set(VELMORANT_DESKTOP_CLIENT_DIR \"${client_dir}\")
" COMPONENT client)
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake COMPONENT client)

# The systemd user unit for machines without a desktop, written for the prefix used.
install(CODE "
  set(VELMORANT_SERVICE_TEMPLATE \"${PROJECT_SOURCE_DIR}/packaging/velmorant.service.in\")
  set(VELMORANT_SERVICE_CLIENT_DIR \"${client_dir}\")
" COMPONENT client)
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallServiceUnit.cmake COMPONENT client)

install(TARGETS velmorant_server RUNTIME DESTINATION "${VELMORANT_INSTALL_SERVER_DIR}"
        COMPONENT server)

set(CPACK_PACKAGE_NAME "Velmorant")
set(CPACK_PACKAGE_VENDOR "Velmorant project")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Desktop client of the Velmorant distributed computation, with its reference server")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_GENERATOR "TGZ")
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_FILE_NAME "Velmorant-${PROJECT_VERSION}-Linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
