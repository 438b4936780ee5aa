# Run at install time (see CMakeLists.txt): fills the installed paths into the
# desktop entry and the manual. The manual stays uncompressed: man reads it
# either way, and a distribution compresses it its own way (dh_compress).
function(full_path var path)
  if(IS_ABSOLUTE "${path}")
    set(${var} "${path}" PARENT_SCOPE)
  else()
    set(${var} "${CMAKE_INSTALL_PREFIX}/${path}" PARENT_SCOPE)
  endif()
endfunction()
full_path(TUMBLE_EXECUTABLE "${bindir}/tumble")
full_path(TUMBLE_DATA_DIR "${tumble_datadir}")
full_path(TUMBLE_DESKTOP_FILE "${datadir}/applications/tumble.desktop")
# The command as the desktop entry and a shell take it: quoted if it holds a space.
set(TUMBLE_COMMAND "${TUMBLE_EXECUTABLE}")
if(TUMBLE_COMMAND MATCHES " ")
  set(TUMBLE_COMMAND "\"${TUMBLE_COMMAND}\"")
endif()
configure_file("${source}/tumble.desktop.in" "${out}/tumble.desktop" @ONLY)
configure_file("${source}/tumble.6.in" "${out}/tumble.6" @ONLY)
