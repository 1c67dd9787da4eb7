# Shared build helpers: warnings, sanitizers, parts of the Korvan package, tests.

add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(KORVAN_WERROR)
  add_compile_options(-Werror)
endif()

if(KORVAN_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Under the sanitizers gcc 12 reports "may be used uninitialized" inside std::regex, which
  # a plain build does not: a known false alarm that would stop the build, since every
  # warning is an error there too.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
elseif(KORVAN_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KORVAN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KORVAN_SANITIZE must be empty, address or thread")
endif()

# Folders appear as their subsystems are built; a missing one is simply skipped.
function(korvan_add_subdirectory_if_present dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# A static part of the Korvan package. The shared library libKorvan.so is made of
# every part registered here (src/korvan/CMakeLists.txt reads the list).
function(korvan_add_part target)
  add_library(${target} STATIC ${ARGN})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${target} PRIVATE KORVAN_BUILDING_PACKAGE)
  set_property(GLOBAL APPEND PROPERTY KORVAN_PACKAGE_PARTS ${target})
endfunction()

# korvan_add_test(<name> LABEL <area> SOURCES ... [LIBS ...] [ENVIRONMENT ...])
# One GoogleTest executable; every test in it carries the area label.
function(korvan_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "korvan_add_test(${name}): LABEL is required")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_ENVIRONMENT)
    # Discovered tests lose list-valued properties, so the variables come from env(1), which
    # runs both the discovery and every test.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${T_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  set_property(GLOBAL APPEND PROPERTY KORVAN_PCH_TESTS ${name})
endfunction()

# korvan_add_bench(<name> SOURCES ... [LIBS ...])
function(korvan_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY KORVAN_PCH_BENCHES ${name})
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/KorvanPch.cmake)
