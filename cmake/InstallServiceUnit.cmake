# Runs at install time: writes <client dir>/velmorant.service, the systemd user unit
# that runs the installed client without a desktop. Needs VELMORANT_SERVICE_TEMPLATE
# and VELMORANT_SERVICE_CLIENT_DIR (relative to the install prefix, or absolute).
set(dir "${CMAKE_INSTALL_PREFIX}/${VELMORANT_SERVICE_CLIENT_DIR}")
if(IS_ABSOLUTE "${VELMORANT_SERVICE_CLIENT_DIR}")
  set(dir "${VELMORANT_SERVICE_CLIENT_DIR}")
endif()
cmake_path(NORMAL_PATH dir)
string(REGEX REPLACE "/$" "" dir "${dir}")

# systemd's quoting: inside double quotes a backslash and a quote take a backslash;
# "%" is a specifier unless doubled. The program's own path is never searched for
# variables, so a "$" in it stays single.
function(unit_escape out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "%" "%%" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
unit_escape(exec "${dir}/Velmorant GUI")
set(VELMORANT_SERVICE_EXEC "\"${exec}\"")
# WorkingDirectory takes the path as it stands (blanks included), specifiers aside.
string(REPLACE "%" "%%" VELMORANT_SERVICE_DIR "${dir}")

set(target "$ENV{DESTDIR}${dir}/velmorant.service")
configure_file("${VELMORANT_SERVICE_TEMPLATE}" "${target}" @ONLY)
file(CHMOD "${target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
message(STATUS "Installing: ${target}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
