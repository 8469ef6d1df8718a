# The Windows build: the real platform layer, the product on it, and the tests,
# run under Wine. Included by CMakeLists.txt once the libraries shared with the
# Linux build (platform helpers, host, app) are defined.
file(GLOB MIREVO_WIN32_SOURCES CONFIGURE_DEPENDS src/platform/win32/*.cpp)
add_library(mirevo_platform_win32 STATIC ${MIREVO_WIN32_SOURCES})
mirevo_offer(mirevo_platform_win32 platform/win32)
target_link_libraries(mirevo_platform_win32 PUBLIC mirevo_platform mirevo_header_deps
  shell32 ole32 uuid runtimeobject advapi32 user32 gdi32 shcore Threads::Threads)

# The product: a GUI-subsystem program whose entry point is wWinMain.
add_executable(mirevo WIN32 src/main/win32/main.cpp)
target_link_options(mirevo PRIVATE -municode)
target_link_libraries(mirevo PRIVATE mirevo_app mirevo_platform_win32)

if(MIREVO_TESTS)
  enable_testing()
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # GoogleTest from Debian's source package, built for Windows.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  # The platform's contract: written once, run on the sim by the portable
  # tests and on Windows by the win32 tests.
  file(GLOB MIREVO_CONTRACT_TEST_SOURCES CONFIGURE_DEPENDS tests/contract/*.cpp)

  # Another program for the tests to start, find, suspend and end, copied
  # under whatever name a test needs.
  add_executable(mirevo_idle_program tests/win32/programs/idle_program.cpp)

  # The platform's own tests, against Windows itself, and the product's
  # searches run on it.
  file(GLOB MIREVO_WIN32_TEST_SOURCES CONFIGURE_DEPENDS tests/win32/*.cpp)
  add_executable(mirevo_win32_tests ${MIREVO_WIN32_TEST_SOURCES} ${MIREVO_CONTRACT_TEST_SOURCES})
  target_include_directories(mirevo_win32_tests PRIVATE tests)
  target_link_libraries(mirevo_win32_tests PRIVATE mirevo_app mirevo_platform_win32 gtest gtest_main
                        winhttp ws2_32)
  add_dependencies(mirevo_win32_tests mirevo_idle_program)
  # The other program the injection tests type into, started next to them.
  add_executable(mirevo_test_editor WIN32 tests/win32/helpers/test_editor.cpp)
  target_link_options(mirevo_test_editor PRIVATE -municode)
  target_link_libraries(mirevo_test_editor PRIVATE mirevo_header_deps user32)
  add_dependencies(mirevo_win32_tests mirevo_test_editor)
  # Reads a window's place in a program started after a test changed the
  # display scale, which each program reads as it starts.
  add_executable(mirevo_window_reader tests/win32/helpers/window_reader.cpp)
  target_link_options(mirevo_window_reader PRIVATE -municode)
  target_link_libraries(mirevo_window_reader PRIVATE user32)
  add_dependencies(mirevo_win32_tests mirevo_window_reader)
  # The whole program is tested too, with a stand-in for Edge, and the pages
  # it serves are compared with the files the build embedded.
  add_executable(fake_msedge tests/fake_browser/fake_browser.cpp)
  set_target_properties(fake_msedge PROPERTIES OUTPUT_NAME msedge
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fake-edge)
  target_link_libraries(fake_msedge PRIVATE mirevo_header_deps)
  add_dependencies(mirevo_win32_tests mirevo fake_msedge)
  target_compile_definitions(mirevo_win32_tests PRIVATE MIREVO_EMBEDDED_DIST="${MIREVO_EMBEDDED_DIST}")
  # The placement test reads the configured main window the build embedded.
  target_compile_definitions(mirevo_win32_tests PRIVATE MIREVO_APP_CONFIG="${MIREVO_GENERATED_DIR}/app.json")
  # Tables of cases name only the fields that matter to each row.
  target_compile_options(mirevo_win32_tests PRIVATE -Wno-missing-field-initializers)
endif()

if(MIREVO_TESTS)
  # The tests of the simulated desktop are portable C++: the same tests, built
  # for Windows against the sim, run under Wine too.
  # Left out: the tests that start a second program with posix_spawn, and the
  # page server's and the sim control channel's tests, whose client talks
  # through POSIX sockets.
  file(GLOB MIREVO_PORTABLE_TEST_SOURCES CONFIGURE_DEPENDS tests/*.cpp)
  list(REMOVE_ITEM MIREVO_PORTABLE_TEST_SOURCES
    ${CMAKE_SOURCE_DIR}/tests/lifecycle_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/browser_launcher_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/page_client.cpp
    ${CMAKE_SOURCE_DIR}/tests/page_host_fixture.cpp
    ${CMAKE_SOURCE_DIR}/tests/page_server_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/sim_control_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/updater_test.cpp)
  add_executable(mirevo_tests ${MIREVO_PORTABLE_TEST_SOURCES} ${MIREVO_CONTRACT_TEST_SOURCES})
  target_include_directories(mirevo_tests PRIVATE tests)
  target_link_libraries(mirevo_tests PRIVATE mirevo_app mirevo_sim_control mirevo_platform_sim gtest gmock)
  target_compile_definitions(mirevo_tests PRIVATE MIREVO_EMBEDDED_DIST="${MIREVO_EMBEDDED_DIST}")
  # Tests read the configuration the build embedded (built_config.h).
  target_compile_definitions(mirevo_tests PRIVATE MIREVO_APP_CONFIG="${MIREVO_GENERATED_DIR}/app.json")
  target_compile_options(mirevo_tests PRIVATE -Wno-missing-field-initializers)
  # minisign cannot run under Wine: the build signs the update tests' installer
  # with Debian's minisign, and the tests read the result.
  set(MIREVO_MINISIGN_KIT ${CMAKE_BINARY_DIR}/minisign-kit)
  add_custom_command(
    OUTPUT ${MIREVO_MINISIGN_KIT}/installer.minisig.b64
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/updates/make-minisign-kit.sh ${MIREVO_MINISIGN_KIT}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/updates/make-minisign-kit.sh
    COMMENT "Signing the update tests' installer with minisign"
    VERBATIM)
  add_custom_target(mirevo_minisign_kit DEPENDS ${MIREVO_MINISIGN_KIT}/installer.minisig.b64)
  add_dependencies(mirevo_tests mirevo_minisign_kit)
  target_compile_definitions(mirevo_tests PRIVATE MIREVO_MINISIGN_KIT="${MIREVO_MINISIGN_KIT}")

  # The layer rule, enforced by the build: see tests/layers/.
  add_subdirectory(tests/layers)
endif()
