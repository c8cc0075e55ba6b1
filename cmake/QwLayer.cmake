# One folder is one layer and one static library. A layer's library holds the
# folder's *.cpp files; its tests are tests/*.cpp beside it, built into one
# GoogleTest executable per layer. Two suffixes are special:
#   tests/*_fuzz.cpp  libFuzzer targets, built only when QW_SANITIZE is "address"
#   tests/*_tsan.cpp  ThreadSanitizer tests, built only when QW_SANITIZE is "thread"
# The unit tests are built in the ordinary build and, under AddressSanitizer
# and UBSan, when QW_SANITIZE is "address".
# Files under tests/support/ of a layer are fixtures that its unit, fuzz and
# tsan tests share. In every build they are the object library
# <target>_support, which the layer's unit and tsan tests link and which other
# layers' tests, benchmarks and tools link by name rather than compiling the
# files by path (objects, so a fixture that works through a static initialiser
# is kept). The fuzz targets link none of the tests' dependencies, so in the
# address build the same files are also <target>_fuzz_support, which links
# only what the fuzz targets link.
#
# A layer that names EXECUTABLE builds its Main.cpp (kept out of the library)
# into that program.
#
# Layers see JUCE's headers privately (their tests, fuzzers and program see
# them too). Linking a layer brings its JUCE library (qw_juce or qw_juce_core)
# onto the link line after the layer, so a program resolves JUCE wherever the
# layer lands among its dependencies. A target that compiles its own JUCE copy
# (the plug-in) sets the property QW_OWN_JUCE and gets no JUCE library from
# any layer. Only a linked target gets it, never a static library: a layer's
# archive does not wait for JUCE, so a build of the plug-in and the host alone
# compiles none of the JUCE library's units.
#
# Tests that do not ask for a display get a DISPLAY that cannot be opened:
# without one JUCE falls back to :0, so a headless test would otherwise use
# whatever server runs there (another test's, which may end under it, or a
# desktop's) instead of running headless as it does on CI.
set(QW_NO_DISPLAY "DISPLAY=none")

# Gives the tests gtest_discover_tests found in <target> the environment
# <variable=value>... together. Its own PROPERTIES pass through several list
# expansions, which split an ENVIRONMENT of more than one variable into
# separate properties, so that only the first variable was set. The names it
# discovered are in <target>_TESTS once its file has been read, so a file read
# after it sets their environment whole.
function(qw_discovered_tests_environment target)
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake")
  file(WRITE "${file}"
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT \"${ARGN}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# A layer's library and its test program are unity builds, as are the
# benchmarks: a unit compiles several of a target's files at once, so JUCE's,
# GoogleTest's and our own headers, which were most of each file's compile,
# are read once per unit rather than once per file. Every file therefore
# shares its unit with its neighbours: names in its anonymous namespace must
# not clash with theirs.
# - Test programs: QW_TEST_UNITY_BATCH files to a unit, in any grouping (a
#   batch of 0, one unit per program, builds too). Twelve cost about as little
#   as one unit per program, and keep the longest unit shorter than the JUCE
#   units the build waits for anyway.
# - Libraries: QW_UNITY_BATCH files to a unit. A program pulls a library's
#   units whole, so a layer's objects name nothing but what the layer and the
#   layers below it define. A file with options of its own is never combined.
# GCC reads the files a unit includes as headers and so warns about a type
# that holds a type of a file's anonymous namespace (-Wsubobject-linkage),
# which matters for a header included by several units, never for a file
# included by one unit only; the warning is off for these units alone.
# A build with QW_UNITY off compiles every file as its own unit: CI builds the
# address configuration so, which proves that each file includes what it uses
# rather than what a batch-mate included before it (scripts/check-unity-names
# proves the other half: no file-local name is defined twice in one target).
option(QW_UNITY "Unity-build the libraries, test programs and benchmarks" ON)
set(QW_TEST_UNITY_BATCH 12 CACHE STRING "Test files per unit of a layer's test program")
set(QW_UNITY_BATCH 6 CACHE STRING "Files per unit of a layer's library and of the benchmarks")
function(qw_unity target batch)
  if(NOT QW_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${batch})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# qw_layer(<target> JUCE <none|core|gui> [DEPS ...] [TEST_DEPS ...]
#          [FUZZ_DEPS ...] [TEST_MAIN <target>] [EXECUTABLE <name>])

function(qw_layer target)
  cmake_parse_arguments(L "" "JUCE;TEST_MAIN;EXECUTABLE" "DEPS;TEST_DEPS;FUZZ_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "/Main\\.cpp$")

  if(L_JUCE STREQUAL "gui")
    set(juce_headers qw_juce_headers)
    set(juce_lib qw_juce)
  elseif(L_JUCE STREQUAL "core")
    set(juce_headers qw_juce_core_headers)
    set(juce_lib qw_juce_core)
  else()
    set(juce_headers "")
    set(juce_lib "")
  endif()

  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${juce_headers})
  target_link_libraries(${target} PUBLIC ${L_DEPS})
  if(juce_lib)
    set(own_juce "$<BOOL:$<TARGET_PROPERTY:QW_OWN_JUCE>>")
    set(archive "$<STREQUAL:$<TARGET_PROPERTY:TYPE>,STATIC_LIBRARY>")
    target_link_libraries(${target} INTERFACE
      "$<LINK_ONLY:$<$<NOT:$<OR:${own_juce},${archive}>>:${juce_lib}>>")
  endif()
  target_compile_options(${target} PRIVATE ${QW_WARNINGS})
  qw_unity(${target} ${QW_UNITY_BATCH})

  if(L_EXECUTABLE AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/Main.cpp")
    add_executable(${L_EXECUTABLE} "${CMAKE_CURRENT_SOURCE_DIR}/Main.cpp")
    target_link_libraries(${L_EXECUTABLE} PRIVATE ${target} ${juce_headers})
    target_compile_options(${L_EXECUTABLE} PRIVATE ${QW_WARNINGS})
  endif()

  file(GLOB all_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  file(GLOB support CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp")
  set(unit_tests "")
  set(fuzz_tests "")
  set(tsan_tests "")
  foreach(t ${all_tests})
    if(t MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzz_tests ${t})
    elseif(t MATCHES "_tsan\\.cpp$")
      list(APPEND tsan_tests ${t})
    else()
      list(APPEND unit_tests ${t})
    endif()
  endforeach()

  if(L_TEST_MAIN)
    set(test_main ${L_TEST_MAIN})
  elseif(L_JUCE STREQUAL "gui")
    set(test_main qw_test_main_gui)
  else()
    set(test_main GTest::gtest_main)
  endif()

  set(support_lib "")
  if(support)
    set(support_lib ${target}_support)
    add_library(${support_lib} OBJECT ${support})
    target_include_directories(${support_lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${support_lib} PUBLIC ${target} ${L_TEST_DEPS}
      qw_test_support ${juce_headers} GTest::gtest GTest::gmock)
    target_compile_options(${support_lib} PRIVATE ${QW_WARNINGS})
  endif()

  if((QW_SANITIZE STREQUAL "" OR QW_SANITIZE STREQUAL "address") AND unit_tests)
    add_executable(${target}_tests ${unit_tests})
    target_include_directories(${target}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${target}_tests PRIVATE ${support_lib} ${target} ${L_TEST_DEPS}
      qw_test_support ${juce_headers} ${test_main} GTest::gtest GTest::gmock)
    target_compile_options(${target}_tests PRIVATE ${QW_WARNINGS})
    qw_unity(${target}_tests ${QW_TEST_UNITY_BATCH})
    if(QW_SANITIZE STREQUAL "address")
      # The sanitizers' settings are compiled into each test program, so they
      # hold however the program is started.
      target_sources(${target}_tests PRIVATE ${PROJECT_SOURCE_DIR}/cmake/SanitizerOptions.cpp)
      set_property(GLOBAL APPEND PROPERTY QW_SANITIZE_TARGETS ${target}_tests)
    endif()
    gtest_discover_tests(${target}_tests DISCOVERY_TIMEOUT 120)
    qw_discovered_tests_environment(${target}_tests "QW_BUILD_DIR=${PROJECT_BINARY_DIR}" "${QW_NO_DISPLAY}")
  endif()

  if(QW_SANITIZE STREQUAL "address" AND fuzz_tests)
    set(fuzz_support "")
    if(support)
      set(fuzz_support ${target}_fuzz_support)
      add_library(${fuzz_support} OBJECT ${support})
      target_include_directories(${fuzz_support} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      target_link_libraries(${fuzz_support} PUBLIC ${target} ${L_FUZZ_DEPS} ${juce_headers})
      target_compile_options(${fuzz_support} PRIVATE ${QW_WARNINGS})
    endif()
    foreach(f ${fuzz_tests})
      get_filename_component(n ${f} NAME_WE)
      add_executable(${n} ${f})
      target_include_directories(${n} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      target_link_libraries(${n} PRIVATE ${fuzz_support} ${target} ${L_FUZZ_DEPS} ${juce_headers})
      target_link_options(${n} PRIVATE -fsanitize=fuzzer)
      target_compile_options(${n} PRIVATE ${QW_WARNINGS})
      set_property(GLOBAL APPEND PROPERTY QW_SANITIZE_TARGETS ${n})
      add_test(NAME ${n}
        COMMAND ${PROJECT_SOURCE_DIR}/scripts/run-fuzzer $<TARGET_FILE:${n}>
                ${CMAKE_CURRENT_SOURCE_DIR}/tests/corpus/${n})
      # Each runs for a minute: started first, they run beside the unit tests.
      set_tests_properties(${n} PROPERTIES LABELS fuzz TIMEOUT 600 COST 60)
    endforeach()
  endif()

  if(QW_SANITIZE STREQUAL "thread")
    foreach(f ${tsan_tests})
      get_filename_component(n ${f} NAME_WE)
      add_executable(${n} ${f})
      target_include_directories(${n} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      target_link_libraries(${n} PRIVATE ${support_lib} ${target} ${L_TEST_DEPS} qw_test_support ${juce_headers}
        GTest::gtest_main GTest::gtest)
      target_compile_options(${n} PRIVATE ${QW_WARNINGS})
      set_property(GLOBAL APPEND PROPERTY QW_SANITIZE_TARGETS ${n})
      gtest_discover_tests(${n} DISCOVERY_TIMEOUT 120 PROPERTIES LABELS tsan)
      qw_discovered_tests_environment(${n} "TSAN_OPTIONS=halt_on_error=1" "${QW_NO_DISPLAY}")
    endforeach()
  endif()
endfunction()
