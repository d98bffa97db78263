# lzhdat.exe's version resource and application manifest, compiled by
# windres from src/app/lzhdat.rc.in with the project's version.
enable_language(RC)

function(lzhdat_windows_resources target)
  set(LZHDAT_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/lzhdat.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/src/app/lzhdat.manifest.in ${LZHDAT_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/src/app/lzhdat.rc.in ${CMAKE_CURRENT_BINARY_DIR}/lzhdat.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/lzhdat.rc)
  # windres reads the manifest only when it compiles the script.
  set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/lzhdat.rc APPEND PROPERTY OBJECT_DEPENDS ${LZHDAT_MANIFEST})
endfunction()
