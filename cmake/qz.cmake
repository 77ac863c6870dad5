# Small helpers so that adding a file to the build is one line.
#
#   qz_cc_library(NAME foo HDRS std/foo/a.h SRCS a.cpp b.cpp DEPS bar)
#   qz_cc_test(NAME foo_test SRCS foo_test.cpp DEPS foo)
#   qz_cc_binary(NAME tool SRCS main.cpp DEPS foo)
#   qz_cc_bench(NAME foo_benchmark SRCS foo_benchmark.cpp DEPS foo)

set(QZ_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(QZ_WERROR)
  list(APPEND QZ_WARNINGS -Werror)
endif()

# No path of the build machine reaches a binary, an error object or a trace:
# file names are relative to the project.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/= -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${PROJECT_BINARY_DIR}" QZ_BINARY_DIR_INSIDE)
if(NOT QZ_BINARY_DIR_INSIDE)
  # (Without the separator, so the compilation folder itself is mapped too.)
  add_compile_options(-ffile-prefix-map=${PROJECT_BINARY_DIR}=build
                      -fmacro-prefix-map=${PROJECT_BINARY_DIR}=build)
endif()

if(QZ_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QZ_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Each library reaches only the public headers of the libraries it links:
# HDRS names its public headers (relative to include/, or to the project for
# folders without an include/ part), which are linked into
# a folder of its own in the build tree, build/include/<library>/, its
# PUBLIC include folder.  The folder of its sources is its PRIVATE include
# folder (private headers are included by their bare name).  There is no
# global include path.
function(qz_public_headers target)
  if(NOT ARGN)
    return()
  endif()
  set(dir ${PROJECT_BINARY_DIR}/include/${target})
  foreach(hdr ${ARGN})
    get_filename_component(sub ${hdr} DIRECTORY)
    file(MAKE_DIRECTORY ${dir}/${sub})
    # Framework headers live under include/; those of the other folders
    # (gsoap/std/, soap/) beside their sources.
    set(src ${PROJECT_SOURCE_DIR}/include/${hdr})
    if(NOT EXISTS ${src})
      set(src ${PROJECT_SOURCE_DIR}/${hdr})
    endif()
    if(NOT IS_SYMLINK ${dir}/${hdr})
      file(CREATE_LINK ${src} ${dir}/${hdr} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${dir})
endfunction()

function(qz_cc_library)
  cmake_parse_arguments(QZ "" "NAME" "HDRS;SRCS;DEPS;DEFINES" ${ARGN})
  add_library(${QZ_NAME} STATIC ${QZ_SRCS})
  target_compile_options(${QZ_NAME} PRIVATE ${QZ_WARNINGS})
  target_include_directories(${QZ_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  qz_public_headers(${QZ_NAME} ${QZ_HDRS})
  target_link_libraries(${QZ_NAME} PUBLIC ${QZ_DEPS})
  if(QZ_DEFINES)
    target_compile_definitions(${QZ_NAME} PUBLIC ${QZ_DEFINES})
  endif()
  set_property(GLOBAL APPEND PROPERTY QZ_LIBRARIES ${QZ_NAME})
endfunction()

# Adds the sources and public headers of one module folder to a library
# defined in another folder (modules the design ties into one library).
function(qz_cc_library_part)
  cmake_parse_arguments(QZ "" "NAME" "HDRS;SRCS;DEPS" ${ARGN})
  target_sources(${QZ_NAME} PRIVATE ${QZ_SRCS})
  target_include_directories(${QZ_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  qz_public_headers(${QZ_NAME} ${QZ_HDRS})
  target_link_libraries(${QZ_NAME} PUBLIC ${QZ_DEPS})
endfunction()

# Fails the configuration when the project's libraries link each other in a
# cycle: every library sits above the ones it links.
function(qz_check_library_graph)
  get_property(libs GLOBAL PROPERTY QZ_LIBRARIES)
  foreach(lib ${libs})
    set(state_${lib} 0)
  endforeach()
  foreach(lib ${libs})
    _qz_visit(${lib} "")
  endforeach()
endfunction()

macro(_qz_visit lib path)
  if(state_${lib} EQUAL 1)
    string(REGEX REPLACE "^ -> " "" _qz_cycle "${path} -> ${lib}")
    message(FATAL_ERROR "library graph has a cycle: ${_qz_cycle}")
  elseif(state_${lib} EQUAL 0)
    set(state_${lib} 1)
    get_target_property(_qz_deps_${lib} ${lib} LINK_LIBRARIES)
    foreach(_qz_dep_${lib} ${_qz_deps_${lib}})
      if(DEFINED state_${_qz_dep_${lib}})
        _qz_visit(${_qz_dep_${lib}} "${path} -> ${lib}")
      endif()
    endforeach()
    set(state_${lib} 2)
  endif()
endmacro()

function(qz_cc_binary)
  cmake_parse_arguments(QZ "" "NAME" "SRCS;DEPS" ${ARGN})
  add_executable(${QZ_NAME} ${QZ_SRCS})
  target_compile_options(${QZ_NAME} PRIVATE ${QZ_WARNINGS})
  target_link_libraries(${QZ_NAME} PRIVATE ${QZ_DEPS})
endfunction()

# A test binary linked with the shared test main (fresh platform root per
# process); every TEST becomes its own ctest entry, so tests run in parallel
# and in separate processes.
#
# DEFINES are the test's own compile definitions, DEPENDS the targets it
# needs built (programs it starts).  Nothing is made with QZ_TESTS off.
function(qz_cc_test)
  cmake_parse_arguments(QZ "" "NAME;TIMEOUT" "SRCS;DEPS;LABELS;DEFINES;DEPENDS" ${ARGN})
  if(NOT QZ_TESTS)
    return()
  endif()
  add_executable(${QZ_NAME} ${QZ_SRCS})
  if(QZ_DEFINES)
    target_compile_definitions(${QZ_NAME} PRIVATE ${QZ_DEFINES})
  endif()
  if(QZ_DEPENDS)
    add_dependencies(${QZ_NAME} ${QZ_DEPENDS})
  endif()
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
