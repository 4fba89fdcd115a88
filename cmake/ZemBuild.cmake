# zem_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [ENV VAR=VALUE ...])
# One GoogleTest executable, linked with the shared test helpers
# (testsupport/); every test in it is registered with CTest.
# Give LABELS slow to keep an executable out of the default run.
function(zem_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zem_testsupport GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE ZEM_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
                                               ZEM_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # The test programs' own code runs little beside the code it tests, and
  # its many expanded assertions are most of the sanitizer build's time.
  if(ZEM_TEST_OPT)
    target_compile_options(${T_NAME} PRIVATE ${ZEM_TEST_OPT})
  endif()
  # The executable's name is a label too: a pass can pick families
  # (ctest -L '^(core|riff)_tests$'). The labels and the environment are
  # set by a script of our own that runs after the discovery: handed through
  # gtest_discover_tests' PROPERTIES, a list keeps only its first entry.
  set(labels ${T_NAME} ${T_LABELS})
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST TEST_LIST ${T_NAME}_TESTS)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake")
  set(body "if(${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS [==[${labels}]==]")
  if(T_ENV)
    string(APPEND body " ENVIRONMENT [==[${T_ENV}]==]")
  endif()
  string(APPEND body ")\nendif()\n")
  file(WRITE "${script}" "${body}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# zem_add_fuzzer(NAME name SOURCES ... LIBS ...): built only with ZEM_FUZZ.
function(zem_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(ZEM_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()

# zem_family(NAME name [DEPS target ...] [LIBS lib ...])
# A library family in the current folder, with conventions so that adding a
# file needs no CMake edit:
#   *.cpp                 sources of the static library zem_<name>
#   *_sse2.cpp *_sse41.cpp *_avx2.cpp
#                         x86-64 only, compiled for that instruction set
#                         (reached only through runtime dispatch)
#   *_neon.cpp            ARM64 only
#   tests/*_test.cpp      the GoogleTest executable <name>_tests
#   tests/*_slowtest.cpp  <name>_slowtests, labelled slow (outside the default run)
#   tests/*_support.cpp   linked into both test executables
#   fuzz/*_fuzz.cpp       one libFuzzer target each (with ZEM_FUZZ)
#   detail/*.h            headers for the family's own sources, tests and fuzz
#                         targets only: no other family can include them
function(zem_family)
  cmake_parse_arguments(F "" "NAME" "DEPS;LIBS;TEST_LIBS" ${ARGN})
  set(target zem_${F_NAME})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(keep "")
  set(is_x86 FALSE)
  set(is_arm FALSE)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
    set(is_x86 TRUE)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64|ARM64")
    set(is_arm TRUE)
  endif()
  foreach(src ${srcs})
    if(src MATCHES "_(sse2|sse41|avx2)\\.cpp$")
      if(is_x86)
        list(APPEND keep ${src})
        if(src MATCHES "_sse41\\.cpp$")
          set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-msse4.1")
        elseif(src MATCHES "_avx2\\.cpp$")
          set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx2")
        endif()
      endif()
    elseif(src MATCHES "_neon\\.cpp$")
      if(is_arm)
        list(APPEND keep ${src})
      endif()
    else()
      list(APPEND keep ${src})
    endif()
  endforeach()
  if(keep)
    add_library(${target} STATIC ${keep})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${F_DEPS} ${F_LIBS} Threads::Threads)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${F_DEPS} ${F_LIBS})
  endif()

  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_support.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB slow CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_slowtest.cpp)
  if(tests)
    zem_add_test(NAME ${F_NAME}_tests SOURCES ${tests} ${support} LIBS ${target} ${F_TEST_LIBS})
    target_include_directories(${F_NAME}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()
  if(slow)
    zem_add_test(NAME ${F_NAME}_slowtests SOURCES ${slow} ${support} LIBS ${target} ${F_TEST_LIBS} LABELS slow)
    target_include_directories(${F_NAME}_slowtests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  set(own "")
  foreach(fz ${fuzzers})
    get_filename_component(fzname ${fz} NAME_WE)
    zem_add_fuzzer(NAME ${fzname} SOURCES ${fz} LIBS ${target})
    list(APPEND own ${fzname})
  endforeach()
  if(keep AND IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/detail)
    foreach(t ${target} ${F_NAME}_tests ${F_NAME}_slowtests ${own})
      if(TARGET ${t})
        target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/detail)
      endif()
    endforeach()
  endif()
endfunction()
