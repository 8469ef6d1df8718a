# libsodium, which checks the update signatures: Debian's package for the
# Linux build; for the Windows build the same source package built with
# mingw-w64 once into the build folder (scripts/build-libsodium-mingw.sh).
add_library(mirevo_sodium INTERFACE)
if(WIN32)
  set(MIREVO_SODIUM_DIR ${CMAKE_BINARY_DIR}/libsodium)
  set(MIREVO_SODIUM_LIB ${MIREVO_SODIUM_DIR}/prefix/lib/libsodium.a)
  if(NOT EXISTS ${MIREVO_SODIUM_LIB})
    message(STATUS "Building libsodium for Windows from Debian's source package")
    execute_process(
      COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-libsodium-mingw.sh ${MIREVO_SODIUM_DIR}
      RESULT_VARIABLE sodium_result)
    if(NOT sodium_result EQUAL 0 OR NOT EXISTS ${MIREVO_SODIUM_LIB})
      message(FATAL_ERROR "libsodium could not be built for Windows (scripts/build-libsodium-mingw.sh)")
    endif()
  endif()
  target_include_directories(mirevo_sodium SYSTEM INTERFACE ${MIREVO_SODIUM_DIR}/prefix/include)
  target_link_libraries(mirevo_sodium INTERFACE ${MIREVO_SODIUM_LIB} advapi32)
  target_compile_definitions(mirevo_sodium INTERFACE SODIUM_STATIC)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  target_link_libraries(mirevo_sodium INTERFACE PkgConfig::SODIUM)
endif()
