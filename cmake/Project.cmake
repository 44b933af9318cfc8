# Shared build settings: warnings, dependencies found once, and helpers for areas and tests.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)

set(QV_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference
    -Wimplicit-fallthrough -Wformat=2)
if(QV_WERROR)
  list(APPEND QV_WARNINGS -Werror)
endif()

# Every target of a sanitizer build, libraries, tests and helper programs alike. A report of
# undefined behaviour aborts the program, so it fails its test.
if(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# qv_area(NAME SOURCES ... [DEPS targets...]): one static library per area, qv_NAME,
# with src/ on the include path so code includes "base/json.hpp" and the like.
function(qv_area name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(qv_${name} STATIC ${A_SOURCES})
  target_include_directories(qv_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(qv_${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QV_WARNINGS}>)
  target_link_libraries(qv_${name} PUBLIC ${A_DEPS})
  set_target_properties(qv_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# qv_test(NAME SOURCES ... DEPS ... LABELS ... [FIXTURES ...] [TIMEOUT s] [ENV k=v...] [WRAPPER cmd...])
# A GoogleTest executable registered as one CTest test. WRAPPER runs it inside a fixture
# script (an X server, a session bus with a keyring) that the tests/fixtures folder provides.
function(qv_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS;LABELS;ENV;WRAPPER;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}> ${T_ARGS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()
