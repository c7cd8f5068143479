# GoogleTest from Debian's source package, built with the project's own compiler
# so the Windows tests link against a mingw build of it.
set(NALVO_GTEST_SRC /usr/src/googletest CACHE PATH "googletest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${NALVO_GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

if(WIN32)
  # Every test program carries the program's application manifest.
  enable_language(RC)
  configure_file(${NALVO_ROOT}/manifest/windows/test.rc.in ${CMAKE_BINARY_DIR}/test_manifest.rc @ONLY)
  set_source_files_properties(${CMAKE_BINARY_DIR}/test_manifest.rc PROPERTIES
    OBJECT_DEPENDS ${NALVO_ROOT}/manifest/windows/app.exe.manifest)
  add_library(nalvo_test_manifest OBJECT ${CMAKE_BINARY_DIR}/test_manifest.rc)
endif()

# nalvo_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [LABELS l ...])
# One executable per module; natively each gtest case is its own CTest test,
# under Wine the executable is one test (discovering cases would start Wine per case).
function(nalvo_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} nalvo_headers nalvo_testing GTest::gtest GTest::gmock GTest::gtest_main)
  if(WIN32)
    target_link_libraries(${T_NAME} PRIVATE nalvo_test_manifest)
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    # A whole module's cases in one run of Wine: on two loaded cores the
    # biggest take minutes. The limit is there for a hang, not a measure.
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 900
      WORKING_DIRECTORY $<TARGET_FILE_DIR:${T_NAME}> FIXTURES_REQUIRED ${NALVO_WINE_FIXTURE})
  else()
    include(GoogleTest)
    gtest_discover_tests(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# Under Wine every test needs the shared prefix made first, by one program alone:
# tests added with add_test directly set FIXTURES_REQUIRED ${NALVO_WINE_FIXTURE}.
if(CMAKE_CROSSCOMPILING)
  set(NALVO_WINE_FIXTURE wine_prefix)
  add_test(NAME wine_prefix COMMAND ${NALVO_ROOT}/scripts/wine-prefix)
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 600)
endif()
