# Runs at install time: writes <client dir>/velmorant.desktop with the absolute paths
# of the installed client. Needs VELMORANT_DESKTOP_TEMPLATE and
# VELMORANT_DESKTOP_CLIENT_DIR (relative to the install prefix).
set(prefix "${CMAKE_INSTALL_PREFIX}")
# CPack stages the archive in _CPack_Packages/<system>/<generator>/<top directory>; the
# archive's entry is written for that top directory unpacked under /opt (anywhere
# else, install-menu-entry.sh writes the user's entry for where it lies).
if(prefix MATCHES "/_CPack_Packages/[^/]+/[^/]+/([^/]+)/?$")
  set(prefix "/opt/${CMAKE_MATCH_1}")
endif()
set(dir "${prefix}/${VELMORANT_DESKTOP_CLIENT_DIR}")
if(IS_ABSOLUTE "${VELMORANT_DESKTOP_CLIENT_DIR}")
  set(dir "${VELMORANT_DESKTOP_CLIENT_DIR}")
endif()
cmake_path(NORMAL_PATH dir)
string(REGEX REPLACE "/$" "" dir "${dir}")

# Exec takes a quoted argument: '"', '`', '$' and '\' get a backslash inside the quotes,
# then the whole value is escaped as a desktop-entry string (backslashes doubled) and
# '%' is doubled so that it is no field code.
set(arg "${dir}/Velmorant GUI")
string(REPLACE "\\" "\\\\" arg "${arg}")
string(REPLACE "\"" "\\\"" arg "${arg}")
string(REPLACE "`" "\\`" arg "${arg}")
string(REPLACE "$" "\\$" arg "${arg}")
string(REPLACE "\\" "\\\\" arg "${arg}")
string(REPLACE "%" "%%" arg "${arg}")
set(VELMORANT_DESKTOP_EXEC "\"${arg}\"")
string(REPLACE "\\" "\\\\" VELMORANT_DESKTOP_PATH "${dir}")
set(VELMORANT_DESKTOP_ICON "${VELMORANT_DESKTOP_PATH}/icons/velmorant.png")

set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VELMORANT_DESKTOP_CLIENT_DIR}/velmorant.desktop")
if(IS_ABSOLUTE "${VELMORANT_DESKTOP_CLIENT_DIR}")
  set(target "$ENV{DESTDIR}${VELMORANT_DESKTOP_CLIENT_DIR}/velmorant.desktop")
endif()
configure_file("${VELMORANT_DESKTOP_TEMPLATE}" "${target}" @ONLY)
file(CHMOD "${target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
message(STATUS "Installing: ${target}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
