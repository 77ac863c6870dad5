# Small helpers so that adding a file to the build is one line.
#
#   qz_cc_library(NAME foo SRCS a.cpp b.cpp DEPS bar)
#   qz_cc_test(NAME foo_test SRCS foo_test.cpp DEPS foo)
#   qz_cc_binary(NAME tool SRCS main.cpp DEPS foo)
#   qz_cc_bench(NAME foo_benchmark SRCS foo_benchmark.cpp DEPS foo)

set(QZ_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(QZ_WERROR)
  list(APPEND QZ_WARNINGS -Werror)
endif()

if(QZ_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QZ_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

function(qz_cc_library)
  cmake_parse_arguments(QZ "" "NAME" "SRCS;DEPS;DEFINES" ${ARGN})
  add_library(${QZ_NAME} STATIC ${QZ_SRCS})
  target_compile_options(${QZ_NAME} PRIVATE ${QZ_WARNINGS})
  target_link_libraries(${QZ_NAME} PUBLIC ${QZ_DEPS})
  if(QZ_DEFINES)
    target_compile_definitions(${QZ_NAME} PUBLIC ${QZ_DEFINES})
  endif()
endfunction()

function(qz_cc_binary)
  cmake_parse_arguments(QZ "" "NAME" "SRCS;DEPS" ${ARGN})
  add_executable(${QZ_NAME} ${QZ_SRCS})
  target_compile_options(${QZ_NAME} PRIVATE ${QZ_WARNINGS})
  target_link_libraries(${QZ_NAME} PRIVATE ${QZ_DEPS})
endfunction()

# A test binary linked with the shared test main (fresh platform root per
# process); every TEST becomes its own ctest entry, so tests run in parallel
# and in separate processes.
function(qz_cc_test)
  cmake_parse_arguments(QZ "" "NAME;TIMEOUT" "SRCS;DEPS;LABELS" ${ARGN})
  add_executable(${QZ_NAME} ${QZ_SRCS})
  target_compile_options(${QZ_NAME} PRIVATE ${QZ_WARNINGS})
  target_link_libraries(${QZ_NAME} PRIVATE ${QZ_DEPS} qz_test_main GTest::gmock)
  if(NOT QZ_TIMEOUT)
    set(QZ_TIMEOUT 120)
  endif()
  gtest_discover_tests(${QZ_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${QZ_TIMEOUT} LABELS "${QZ_LABELS}")
endfunction()

function(qz_cc_bench)
  cmake_parse_arguments(QZ "" "NAME" "SRCS;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${QZ_NAME} ${QZ_SRCS})
  target_compile_options(${QZ_NAME} PRIVATE ${QZ_WARNINGS})
  target_link_libraries(${QZ_NAME} PRIVATE ${QZ_DEPS} benchmark::benchmark)
endfunction()

include(GoogleTest)

# A libFuzzer target; built only in the fuzzing tree (QZ_FUZZ=ON, clang,
# scripts/fuzz.sh), whose flags instrument the whole tree.
function(qz_cc_fuzzer)
  cmake_parse_arguments(QZ "" "NAME" "SRCS;DEPS" ${ARGN})
  if(NOT QZ_FUZZ)
    return()
  endif()
  add_executable(${QZ_NAME} ${QZ_SRCS})
  target_compile_options(${QZ_NAME} PRIVATE ${QZ_WARNINGS})
  target_link_libraries(${QZ_NAME} PRIVATE ${QZ_DEPS})
  target_link_options(${QZ_NAME} PRIVATE -fsanitize=fuzzer)
endfunction()
