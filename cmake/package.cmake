# The download for Windows users: lzhdat-<version>-win64.zip with lzhdat.exe,
# the manual packaging/README.txt and the licence as LICENSE.txt (both with
# CR LF line ends), made by
#   cmake --build --preset mingw --target package
# Two builds of one commit give the same bytes: no time stamp in the PE
# header, no build folder in the objects, and the zip rewritten with fixed
# dates, order and attributes (cmake/reproducible_zip.py).

add_link_options(-Wl,--no-insert-timestamp)
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)

# A text file of the repository with CR LF line ends, as Notepad shows them.
function(lzhdat_windows_text source target)
  # Read again whenever the text changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${target} "${text}")
endfunction()

# Called once lzhdat is defined. README.txt is the manual for Windows users,
# written for the zip; README.md is the project's.
macro(lzhdat_package)
lzhdat_windows_text(${PROJECT_SOURCE_DIR}/packaging/README.txt ${PROJECT_BINARY_DIR}/package/README.txt)
lzhdat_windows_text(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/package/LICENSE.txt)

install(TARGETS lzhdat RUNTIME DESTINATION .)
install(FILES ${PROJECT_BINARY_DIR}/package/README.txt ${PROJECT_BINARY_DIR}/package/LICENSE.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME lzhdat)
set(CPACK_PACKAGE_FILE_NAME lzhdat-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_reproducible.cmake)
# CPack hands on only variables named CPACK_*.
set(CPACK_LZHDAT_PYTHON ${Python3_EXECUTABLE})
set(CPACK_LZHDAT_SOURCE ${PROJECT_SOURCE_DIR})
include(CPack)
endmacro()
