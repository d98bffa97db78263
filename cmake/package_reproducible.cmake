# CPack post-build step: each zip made is written again with the time of the
# commit (or SOURCE_DATE_EPOCH, where set) on every entry.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(COMMAND git -C "${CPACK_LZHDAT_SOURCE}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR epoch STREQUAL "")
    # Not a git checkout: the earliest time a zip can hold.
    set(epoch 315532800)
  endif()
endif()
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND "${CPACK_LZHDAT_PYTHON}" "${CPACK_LZHDAT_SOURCE}/cmake/reproducible_zip.py" "${zip}" "${epoch}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not make ${zip} reproducible")
  endif()
endforeach()
