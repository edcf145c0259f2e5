# The Windows build's own pieces, cross-built with mingw-w64 (cmake/toolchain-*.cmake).

# CLI11 and nlohmann-json are header-only; the compiler gets a folder that holds only their
# include folders, since -I/usr/include would bring the host's C library headers in.
set(flashlink_third_party ${PROJECT_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${flashlink_third_party})
foreach(folder CLI nlohmann)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/setup windows")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${flashlink_third_party}/${folder} SYMBOLIC)
endforeach()
# find_package looks here before anywhere else.
file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/cli11-config.cmake
"if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${flashlink_third_party})
endif()
")
file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/nlohmann_json-config.cmake
"if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${flashlink_third_party})
endif()
")

# The test programs are listed when CTest runs, under the emulator, not while building:
# the cross-build needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# GoogleTest from Debian's sources, built with the cross compiler; it names its targets
# GTest::gtest_main and so on itself.
if(BUILD_TESTING)
  set(flashlink_googletest /usr/src/googletest)
  if(NOT EXISTS ${flashlink_googletest}/CMakeLists.txt)
    message(FATAL_ERROR "${flashlink_googletest} is missing: run scripts/setup windows")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${flashlink_googletest} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(target gtest gtest_main gmock gmock_main)
    # Its sources are not held to this project's warnings.
    set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "-w")
  endforeach()
endif()

# localtime_r and gmtime_r from mingw-w64's <time.h>; its C99 printf family (%zu, %lld);
# stat and off_t of 64 bits: with the C library's 32-bit ones a file of 4 GB and one page
# reads as that one page.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L __USE_MINGW_ANSI_STDIO=1
                        _FILE_OFFSET_BITS=64)
