# The Windows build: the real platform layer and its tests, run under Wine.
file(GLOB MIREVO_PLATFORM_COMMON_SOURCES CONFIGURE_DEPENDS src/platform/*.cpp)
file(GLOB MIREVO_WIN32_SOURCES CONFIGURE_DEPENDS src/platform/win32/*.cpp)
list(REMOVE_ITEM MIREVO_WIN32_SOURCES ${CMAKE_SOURCE_DIR}/src/platform/win32/win32_platform.cpp)
add_library(mirevo_platform_win32 STATIC ${MIREVO_PLATFORM_COMMON_SOURCES} ${MIREVO_WIN32_SOURCES})
target_include_directories(mirevo_platform_win32 PUBLIC src)
target_link_libraries(mirevo_platform_win32 PUBLIC mirevo_header_deps
  shell32 ole32 uuid runtimeobject advapi32 user32 shcore Threads::Threads)

if(MIREVO_TESTS)
  enable_testing()
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # GoogleTest from Debian's source package, built for Windows.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  file(GLOB MIREVO_WIN32_TEST_SOURCES CONFIGURE_DEPENDS tests/win32/*.cpp)
  add_executable(mirevo_win32_tests ${MIREVO_WIN32_TEST_SOURCES})
  target_link_libraries(mirevo_win32_tests PRIVATE mirevo_platform_win32 gtest gtest_main)
endif()
