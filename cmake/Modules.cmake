function(qor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
  if(QORVALE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Builds every target with the named sanitizers: "address;undefined" (any of the two) or
# "thread", which cannot share a build with "address". A finding fails the test that hit it.
function(qor_sanitizers names)
  if(NOT names)
    return()
  endif()
  foreach(n ${names})
    if(NOT n MATCHES "^(address|undefined|thread)$")
      message(FATAL_ERROR "QORVALE_SANITIZE: unknown sanitizer \"${n}\" (address, undefined or thread)")
    endif()
  endforeach()
  if("thread" IN_LIST names AND "address" IN_LIST names)
    message(FATAL_ERROR "QORVALE_SANITIZE: thread and address cannot be combined")
  endif()
  list(JOIN names "," joined)
  set(flags -fsanitize=${joined} -fno-omit-frame-pointer)
  if("undefined" IN_LIST names)
    list(APPEND flags -fno-sanitize-recover=undefined)
  endif()
  # GCC warns that the thread sanitizer does not model fences; the warning stays visible, and
  # what it means for a fence-ordered access shows up as a report when the tests run.
  if("thread" IN_LIST names AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND flags -Wno-error=tsan)
  endif()
  add_compile_options(${flags})
  add_link_options(-fsanitize=${joined})
endfunction()

# Unity builds: the .cpp files of one folder are compiled a few at a time as one unit, so the
# heavy headers they share are parsed, and their templates instantiated, once per unit. A
# file's unit depends only on its place among the .cpp files of its own folder, so adding a
# file moves no file of another folder. Names at file scope (in anonymous namespaces too)
# must therefore be unique among the files of a folder; a file that cannot share a unit is
# marked SKIP_UNITY_BUILD_INCLUSION where its target is made.
option(QORVALE_UNITY "Compile the sources of each folder a few files to a unit" ON)
set(QORVALE_UNITY_FILES 8 CACHE STRING "How many .cpp files of one folder share a unit")

function(qor_unity target)
  if(NOT QORVALE_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  get_target_property(sources ${target} SOURCES)
  foreach(src ${sources})
    get_filename_component(dir ${src} DIRECTORY)
    file(GLOB siblings ${dir}/*.cpp)
    list(SORT siblings)
    list(FIND siblings ${src} index)
    math(EXPR part "${index} / ${QORVALE_UNITY_FILES}")
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    string(MAKE_C_IDENTIFIER "${rel}_${part}" group)
    set_source_files_properties(${src} PROPERTIES UNITY_GROUP ${group})
  endforeach()
endfunction()

# Precompiled headers: the heavy headers nearly every file pulls in are parsed once per
# target instead of once per unit. The layers get what they may see: the headless libraries no
# engine header, the engine and everything above it the engine's public headers. Measured on
# two cores, they pay for the libraries (a fifth of their compile) and for the benchmark
# programs, which share one set; the test programs, at -O1 and with units of eight files,
# spent as long loading a set as they saved, so they take none. A target built from one or
# two units gains nothing and takes none either.
option(QORVALE_PCH "Precompile the heavy shared headers" ON)
set(QOR_PCH_BASE <algorithm> <array> <chrono> <cmath> <cstdint> <filesystem> <functional> <map> <memory>
    <optional> <set> <string> <string_view> <unordered_map> <utility> <variant> <vector>
    <fmt/format.h> <nlohmann/json.hpp> <glm/glm.hpp>)
set(QOR_PCH_ENGINE "${CMAKE_SOURCE_DIR}/engine/scene/node_path.h" "${CMAKE_SOURCE_DIR}/engine/scene/render_attribs.h"
    "${CMAKE_SOURCE_DIR}/engine/scene/geom.h" "${CMAKE_SOURCE_DIR}/engine/gfx/texture.h")

# qor_pch(target LAYER): LAYER is "headless" (no engine header) or "engine".
function(qor_pch target layer)
  if(NOT QORVALE_PCH)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(units)
  foreach(src ${sources})
    get_source_file_property(group ${src} UNITY_GROUP)
    list(APPEND units "${group}${src}")
    if(QORVALE_UNITY AND group)
      list(REMOVE_AT units -1)
      list(APPEND units ${group})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES units)
  list(LENGTH units count)
  if(count LESS 3)
    return()
  endif()
  set(headers ${QOR_PCH_BASE})
  if(layer STREQUAL "engine")
    list(APPEND headers ${QOR_PCH_ENGINE})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# A static library made of every .cpp under its folders (folders grow by adding files).
function(qor_library name dirs)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  set(sources)
  foreach(dir ${dirs})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "_main\\.cpp$")
  if(NOT sources)
    set(stub ${CMAKE_BINARY_DIR}/empty/${name}.cpp)
    file(WRITE ${stub} "// ${dirs} has no sources yet\n")
    set(sources ${stub})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  qor_warnings(${name})
  qor_unity(${name})
  if(name MATCHES "^qor_(util|headless)$")
    qor_pch(${name} headless)
  else()
    qor_pch(${name} engine)
  endif()
endfunction()

# Tests mirror the source tree: tests/<dir>/**/*_test.cpp of a library's folders become one
# program "test_<name>"; files named *_gl_test.cpp need a GL context and form a second
# program labelled "gl"; files named *_window_test.cpp need a real window on an X display and
# form a third, "test_<name>_window", labelled "window" and run one test at a time, since its
# tests share the display's pointer and keyboard focus. THREADED lists the test files (under
# tests/) whose work runs on several threads. A thread-sanitizer tree exists to run those:
# there each program is made of them alone, labelled "threaded", and no GL program is made.
function(qor_tests name dirs lib)
  cmake_parse_arguments(ARG "" "" "THREADED" ${ARGN})
  set(threaded)
  foreach(f ${ARG_THREADED})
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/tests/${f})
      message(FATAL_ERROR "qor_tests(${name}): threaded test file tests/${f} does not exist")
    endif()
    list(APPEND threaded ${CMAKE_SOURCE_DIR}/tests/${f})
  endforeach()
  set(all)
  foreach(dir ${dirs})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*_test.cpp)
    list(APPEND all ${found})
  endforeach()
  set(plain)
  set(gl)
  set(window)
  foreach(f ${all})
    if(f MATCHES "_gl_test\\.cpp$")
      list(APPEND gl ${f})
    elseif(f MATCHES "_window_test\\.cpp$")
      list(APPEND window ${f})
    else()
      list(APPEND plain ${f})
    endif()
  endforeach()
  if("thread" IN_LIST QORVALE_SANITIZE)
    set(plain ${threaded})
    set(gl)
    set(window)
  endif()
  file(GLOB_RECURSE support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
  # Test code compiles at -O1 in an optimised build: the code under test keeps the build's
  # optimisation in its libraries, and the test files, half of the build, compile in two
  # thirds of the time.
  set(test_opt $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  if(plain)
    add_executable(test_${name} ${plain} ${support})
    target_link_libraries(test_${name} PRIVATE ${lib} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(test_${name} PRIVATE QORVALE_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data"
                                                    QORVALE_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
    qor_warnings(test_${name})
    qor_unity(test_${name})
    target_compile_options(test_${name} PRIVATE ${test_opt})
    if("thread" IN_LIST QORVALE_SANITIZE)
      # Under the sanitizer a program runs as a few processes, each a share of its tests
      # (GoogleTest's sharding), so a suite's fixture, such as the chunk manager tests'
      # painted atlases, is made once a share rather than once a test: instrumented, it takes
      # seconds.
      foreach(shard RANGE 2)
        add_test(NAME test_${name}_share${shard} COMMAND test_${name})
        set_tests_properties(test_${name}_share${shard} PROPERTIES LABELS threaded
          ENVIRONMENT "GTEST_TOTAL_SHARDS=3;GTEST_SHARD_INDEX=${shard}")
      endforeach()
    else()
      gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
    endif()
  endif()
  if(gl)
    add_executable(test_${name}_gl ${gl} ${support})
    target_link_libraries(test_${name}_gl PRIVATE ${lib} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(test_${name}_gl PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(test_${name}_gl PRIVATE QORVALE_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data"
                                                       QORVALE_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
    qor_warnings(test_${name}_gl)
    qor_unity(test_${name}_gl)
    target_compile_options(test_${name}_gl PRIVATE ${test_opt})
    gtest_discover_tests(test_${name}_gl DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS gl ENVIRONMENT "SDL_VIDEODRIVER=offscreen;ALSOFT_DRIVERS=null")
  endif()
  if(window)
    add_executable(test_${name}_window ${window} ${support})
    target_link_libraries(test_${name}_window PRIVATE ${lib} X11 GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(test_${name}_window PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(test_${name}_window PRIVATE QORVALE_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data"
                                                           QORVALE_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
    qor_warnings(test_${name}_window)
    qor_unity(test_${name}_window)
    target_compile_options(test_${name}_window PRIVATE ${test_opt})
    gtest_discover_tests(test_${name}_window DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS window RUN_SERIAL TRUE
                 ENVIRONMENT "ALSOFT_DRIVERS=null" ENVIRONMENT_MODIFICATION "SDL_VIDEODRIVER=unset:")
  endif()
endfunction()

# Each bench/*.cpp is a Google Benchmark program; built with the project, never run by ctest.
# The programs are built alike, so the first one's precompiled headers serve them all.
function(qor_benchmarks)
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
  set(pch_owner)
  foreach(f ${benches})
    get_filename_component(stem ${f} NAME_WE)
    add_executable(bench_${stem} ${f})
    target_link_libraries(bench_${stem} PRIVATE qor_game benchmark::benchmark benchmark::benchmark_main)
    target_compile_definitions(bench_${stem} PRIVATE QORVALE_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
    qor_warnings(bench_${stem})
    if(QORVALE_PCH AND pch_owner)
      target_precompile_headers(bench_${stem} REUSE_FROM ${pch_owner})
    elseif(QORVALE_PCH)
      target_precompile_headers(bench_${stem} PRIVATE ${QOR_PCH_BASE} ${QOR_PCH_ENGINE} <benchmark/benchmark.h>)
      set(pch_owner bench_${stem})
    endif()
  endforeach()
endfunction()
