# The cross build's tests run under Wine through cmake/wine-run.sh, in one
# session of the build's prefix: wine_session_start makes it ready before the
# others, wine_session_end ends it after them all, so that a test run, or any
# part of it chosen with -R or -L, leaves no Wine process behind.
list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 LZHDAT_WINE_RUNNER)
list(GET CMAKE_CROSSCOMPILING_EMULATOR 1 LZHDAT_WINE_PREFIX)

# Every test of the calling folder needs the session, tests added after the
# call too (the check runs when the folder's CMakeLists.txt is done).
function(lzhdat_wine_session_tests)
  cmake_language(DEFER CALL lzhdat_wine_session_required_)
endfunction()

function(lzhdat_wine_session_required_)
  get_property(tests DIRECTORY PROPERTY TESTS)
  list(REMOVE_ITEM tests wine_session_start wine_session_end)
  foreach(test IN LISTS tests)
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED wine_session)
  endforeach()
endfunction()
