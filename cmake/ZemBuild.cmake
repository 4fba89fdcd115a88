# zem_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [ENV VAR=VALUE ...])
# One GoogleTest executable, linked with the shared test helpers
# (testsupport/); every test in it is registered with CTest.
# Give LABELS slow to keep an executable out of the default run.
function(zem_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  # With ZEM_BUILD_SLOW off (CI, which runs no slow test) a slow test program
  # is left out of the build and of CTest; the target stays, so that the
  # folders' further settings for it still apply.
  # Likewise every test program in a build without the tests (ZEM_TESTS).
  if(("slow" IN_LIST T_LABELS AND NOT ZEM_BUILD_SLOW) OR NOT ZEM_TESTS)
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  # The precompiled headers of the test programs (zem_build_speedups).
  set_property(TARGET ${T_NAME} PROPERTY ZEM_TEST_PROGRAM ON)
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
  #
  # The cases of a suite whose name ends in Child are disabled
  # (RecorderChild.DISABLED_SmallZem) and no tests of their own: another
  # test runs each in a process of its own (a recorder killed mid-way), or
  # a CTest entry does, with the environment it needs for the whole process
  # (QT_SCALE_FACTOR=2). They carry the label child, which every pass
  # leaves out; any other disabled case is a test that did not run (test.sh
  # fails CI on it unless its list names it).
  set(labels ${T_NAME} ${T_LABELS})
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST TEST_LIST ${T_NAME}_TESTS)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake")
  set(body "if(${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS [==[${labels}]==]")
  if(T_ENV)
    string(APPEND body " ENVIRONMENT [==[${T_ENV}]==]")
  endif()
  string(APPEND body ")\n  set(children \${${T_NAME}_TESTS})\n  list(FILTER children INCLUDE REGEX \"^[A-Za-z0-9_]*Child\\\\.\")\n")
  string(APPEND body "  if(children)\n    set_tests_properties(\${children} PROPERTIES LABELS [==[${labels};child]==])\n  endif()\n")
  string(APPEND body "endif()\n")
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
        # A header precompiled for the base instruction set cannot serve
        # a source compiled for another one.
        if(src MATCHES "_sse41\\.cpp$")
          set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-msse4.1" SKIP_PRECOMPILE_HEADERS ON)
        elseif(src MATCHES "_avx2\\.cpp$")
          set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx2" SKIP_PRECOMPILE_HEADERS ON)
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

# ---- Build cost: unity builds and precompiled headers ----------------------
#
# zem_build_speedups(): called once, after every folder has added its
# targets. Each static library and executable of the tree is compiled as a
# unity build (its sources joined a few at a time, so that the headers they
# share are parsed and their templates instantiated once per batch) and
# with one of four shared precompiled headers, chosen by what the target
# compiles against: the standard library, with Qt, with GoogleTest, or both.
# A precompiled header serves only sources compiled with the same options,
# so the four are made by small targets of their own that take the same
# options as their users (Qt's -fPIC and definitions, the test programs'
# ZEM_TEST_OPT), and every other target reuses one of them.
#
# A source that cannot join a unity batch (two files defining the same
# helper in an anonymous namespace, a macro that would leak into the next
# file) is listed in zem_unity_own or zem_unity_clashes below, with why.
# -DZEM_UNITY=OFF and -DZEM_PCH=OFF turn either off (to find such a clash,
# or to time a build without them).
option(ZEM_UNITY "Compile the tree's targets as unity builds" ON)
option(ZEM_PCH "Compile the tree's targets with shared precompiled headers" ON)
set(ZEM_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")
# The test programs' batches: 0 for ZEM_UNITY_BATCH_SIZE. Where the test
# programs take their shared header as text (GCC, below), every batch
# parses GoogleTest and the standard headers (and Qt's for the window
# code's tests) again, about a third of a batch's time: the optimised pass
# of test.sh gives them larger batches.
set(ZEM_UNITY_TEST_BATCH_SIZE 0 CACHE STRING "Sources per unity batch of a test program (0: ZEM_UNITY_BATCH_SIZE)")
# The targets that take either (a regular expression of target names; all
# of them by default). The sanitizer pass of test.sh limits them to the
# targets whose batches clang's further warnings have been checked on; the
# others are compiled a source at a time, which also checks that each of
# their sources includes what it uses.
set(ZEM_SPEEDUP_TARGETS ".*" CACHE STRING "Targets built with unity batches and precompiled headers (regex)")

# Every buildsystem target in DIR and below.
function(_zem_targets_in dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _zem_targets_in(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# What TARGET compiles against through the libraries it links, directly or
# not: a list of "qt" (any Qt library), Qt6::Widgets and Qt6::Gui where it
# links them. Answers are kept in global properties: the graph is walked
# once.
function(_zem_link_traits target out)
  get_property(known GLOBAL PROPERTY _ZEM_TRAITS_${target} SET)
  if(known)
    get_property(answer GLOBAL PROPERTY _ZEM_TRAITS_${target})
    set(${out} "${answer}" PARENT_SCOPE)
    return()
  endif()
  # Marked first, so that a cycle of static libraries ends.
  set_property(GLOBAL PROPERTY _ZEM_TRAITS_${target} "")
  set(answer "")
  get_target_property(type ${target} TYPE)
  set(libs "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND libs ${direct})
    endif()
  endif()
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  if(iface)
    list(APPEND libs ${iface})
  endif()
  foreach(lib ${libs})
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(lib MATCHES "^Qt6::")
      list(APPEND answer qt)
      if(lib MATCHES "^Qt6::(Widgets|Gui)$")
        list(APPEND answer ${lib})
      endif()
    endif()
    if(NOT TARGET ${lib})
      continue()
    endif()
    get_target_property(imported ${lib} IMPORTED)
    if(NOT imported)
      _zem_link_traits(${lib} sub)
      list(APPEND answer ${sub})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES answer)
  set_property(GLOBAL PROPERTY _ZEM_TRAITS_${target} "${answer}")
  set(${out} "${answer}" PARENT_SCOPE)
endfunction()

# Sources kept out of their target's unity batches. Each entry: a target,
# then its sources (paths from the top of the tree). zem_unity_own: sources
# that were never in a batch; zem_unity_clashes: sources that clash with
# another of their batch, whose batches otherwise stay as they are (see
# _zem_unity_groups).
set(zem_unity_own
  # Defines QT_NO_KEYWORDS before its includes (it uses Qt's keyword names
  # as plain words): neither a batch nor the Qt header suits it.
  "screnvo-harness|desktop/tests/tools/harness_win.cpp"
)
# Sources compiled on their own without the precompiled header: with every standard
# header already read, GCC 12 inlines their string concatenations further
# and warns of a copy out of bounds that cannot happen (-Warray-bounds).
set(zem_no_pch
  "dct_tests|media/dct/tests/dctkernel_support.cpp"
  "delivery_core_tests|delivery/core/tests/delivery_test_support.cpp"
  "zem_capture_widgets|capture/widgets/WebCamera.cpp"
)
set(zem_unity_clashes
  # Functions, globals and classes that a library of another program
  # defines too (IsSameStr, g_AppDelegate, g_WebAudioFormat, DlgSetup):
  # alone, each object is linked only into the programs that call it; in a
  # batch it would come in beside the other's with its batch-mates.
  "zem_appframe_core|appframe/StrUtil.cpp"
  "zem_player_core|player/core/AppDelegateGlobal.cpp|player/core/WebAudio.cpp"
  "zem_desktop|desktop/core/ScrenvoState.cpp"
  "zem_delivery|delivery/core/ServerGlue.cpp"
  "zem_player_widgets|player/widgets/DlgSetup.cpp"
  # The X sources each keep a reply holder of their own beside the one of
  # detail/XcbWindowSupport.h.
  "zem_platform_screen|platform/screen/screen_window_xcb.cpp|platform/screen/screen_exclude_xcb.cpp|platform/screen/screen_xcb.cpp"
  # Helpers, constants and fixtures of the same name in the anonymous
  # namespaces of two sources of one target: each of these is compiled on
  # its own.
  "core_tests|media/core/tests/que_test.cpp|media/core/tests/ringbuf_test.cpp|media/core/tests/worker_test.cpp"
  "zem_pixel|media/pixel/PixelPlatform.cpp"
  "audio_tests|media/audio/tests/pitch_shift_test.cpp"
  "pixel_tests|media/pixel/tests/stretch_test.cpp|media/pixel/tests/scale_test.cpp"
  "dct_tests|media/dct/tests/thread_start_test.cpp"
  "riff_tests|media/riff/tests/repair_test.cpp|media/riff/tests/thread_start_test.cpp|media/riff/tests/avi_reader_test.cpp"
  "zem_platform_av|platform/av/AvfWriter.cpp|platform/av/RecMp4Writer.cpp"
  "converter_tests|converter/tests/conv_cli_test.cpp|converter/tests/convert_test.cpp|converter/tests/copy_test.cpp|converter/tests/inputs_safe_test.cpp"
  "appframe_draw_tests|appframe/draw/tests/qrvimage_draw_test.cpp"
  "zem_library_net|library/net/NetMsgBuf.cpp"
  "library_net_tests|library/net/tests/net_test.cpp"
  "zem_library_http|library/http/HttpUpload.cpp"
  "zem_player_core|player/core/LibraryCommands.cpp|player/core/WebAudio.cpp"
  "zem_library_engine|library/engine/ZEMPlayerJNIDecode.cpp|library/engine/NetFrameEncoder.cpp"
  # Its own kOpenFailed meets the member of AudioOut.h under clang's -Wshadow.
  "zem_player_core|player/core/PlaybackCommands.cpp"
  "player_core_tests|player/tests/serverinfo_test.cpp"
  "library_engine_codec_tests|library/engine/tests/netframe_test.cpp"
  "zemplayer-harness|player/tests/tools/harness_playback.cpp|player/tests/tools/harness_remote.cpp|player/tests/tools/harness_web.cpp"
  "capture_core_tests|capture/core/tests/screenreccontrol_test.cpp|capture/core/tests/windowrec_test.cpp"
  "capture_widgets_tests|capture/widgets/tests/dlgcapture_test.cpp"
  "zem_delivery|delivery/core/DeliverySound.cpp"
  "delivery_widgets_tests|library/http/tests/delivery_server_support.cpp"
  "zem_desktop|desktop/core/ToolBox.cpp"
  "desktop_core_tests|desktop/core/tests/appdelegate_test.cpp|desktop/core/tests/funcenable_apply_test.cpp|desktop/core/tests/keymacro_test.cpp|desktop/core/tests/screenkeys_test.cpp|desktop/core/tests/settings_test.cpp"
  "zem_desktop_widgets|desktop/widgets/SleepWatcher.cpp|desktop/widgets/DlgSetup.cpp"
  "desktop_widgets_tests|desktop/widgets/tests/toolbox_test.cpp|desktop/widgets/tests/clipviewer_test.cpp|desktop/widgets/tests/keyinputwindow_test.cpp|desktop/widgets/tests/magpos_ratio_test.cpp|desktop/widgets/tests/mirrorwindow_test.cpp"
  "screnvo-harness|desktop/tests/tools/harness_area.cpp|desktop/tests/tools/harness_recdlg.cpp|desktop/tests/tools/harness_recmon_window.cpp|desktop/tests/tools/harness_zem.cpp|desktop/tests/tools/harness_displays.cpp|desktop/tests/tools/harness_hotkeys.cpp|desktop/tests/tools/harness_rec.cpp|desktop/tests/tools/harness_delivery.cpp|desktop/tests/tools/harness_mirror.cpp"
  "zem_editor|editor/effects/EditWave.cpp|editor/effects/TelopPic.cpp|editor/core/ZemPartJoin.cpp|editor/core/MovieImageGrabber.cpp|editor/core/ExportEngine.cpp"
  "editor_core_tests|editor/core/tests/reverse_export_test.cpp|editor/core/tests/zem_export_test.cpp|editor/core/tests/audio_export_test.cpp|editor/core/tests/edit_list_test.cpp"
  "editor_effects_tests|editor/effects/tests/zoom_area_test.cpp|editor/effects/tests/editor_sound_test.cpp|editor/effects/tests/mix_audio_test.cpp|editor/effects/tests/mix_list_test.cpp"
  "zem_editor_widgets|editor/widgets/ControlViewInput.cpp|editor/widgets/ControlViewSeekPreview.cpp|editor/widgets/DlgChangeAudio.cpp|editor/widgets/DlgEditSettings.cpp"
  "editor_widgets_tests|editor/widgets/tests/dlg_change_audio_test.cpp|editor/widgets/tests/dlg_zoom_test.cpp|editor/widgets/tests/editor_dialogs_test.cpp"
  "zemcut-harness|editor/tests/tools/harness_analysis.cpp|editor/tests/tools/harness_exports.cpp"
)
# The same, in the test programs' larger batches (ZEM_UNITY_TEST_BATCH_SIZE)
# only: sources that meet a helper of the same name there.
set(zem_unity_test_clashes
  "pixel_tests|media/pixel/tests/shrink_test.cpp"
  "desktop_core_tests|desktop/core/tests/hotkeys_test.cpp"
  "desktop_widgets_tests|desktop/widgets/tests/shortcutdialogs_test.cpp"
  "editor_core_tests|editor/core/tests/export_engine_test.cpp"
  "editor_effects_tests|editor/effects/tests/picture_chain_test.cpp|editor/effects/tests/transition_reader_test.cpp"
)

# Marks the sources of TABLE (a list of entries as above) for their target:
# out of the batches, and with PCH OFF off the precompiled header too. The
# sources compiled on their own for a clash of names go without it as well:
# some of them declare names that the shared header's own includes make
# ambiguous (the harnesses' calls of std::move).
function(_zem_unity_skip table pch)
  set(props SKIP_UNITY_BUILD_INCLUSION ON)
  if(NOT pch)
    list(APPEND props SKIP_PRECOMPILE_HEADERS ON)
  endif()
  foreach(entry ${table})
    string(REPLACE "|" ";" parts "${entry}")
    list(POP_FRONT parts target)
    if(NOT TARGET ${target})
      continue()
    endif()
    list(TRANSFORM parts PREPEND "${PROJECT_SOURCE_DIR}/")
    set_source_files_properties(${parts} TARGET_DIRECTORY ${target} PROPERTIES ${props})
  endforeach()
endfunction()

# The batches of TARGET, named (UNITY_GROUP) as CMake's own batching would
# make them: so that a source taken out as a clash leaves the others in the
# batches they were checked in, where otherwise every later batch would
# shift and bring new pairs together.
# PREFIX names the batches: a test program's batches with their own size are
# named alike in every test program (zem_test_batch_N), so that a support
# source shared by several test programs of a folder, which keeps the batch
# of the last of them, joins the batch of that number in the others too
# instead of making a batch of its own.
function(_zem_unity_groups target size prefix)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(n 0)
  foreach(src ${srcs})
    if(src MATCHES "\\$<" OR NOT src MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE abs)
    set(own "")
    foreach(prop SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(v ${abs} TARGET_DIRECTORY ${target} ${prop})
      if(v)
        set(own ON)
      endif()
    endforeach()
    if(own)
      continue()
    endif()
    math(EXPR batch "${n} / ${size}")
    set_source_files_properties(${abs} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${prefix}_${batch}")
    math(EXPR n "${n} + 1")
  endforeach()
endfunction()

function(zem_build_speedups)
  _zem_targets_in(${PROJECT_SOURCE_DIR} found)
  # A source's batch is a property of its folder, not of one target: a
  # support source shared by a test program and a slow one takes the batch
  # of the last target seen. The targets left out of the build come first,
  # so that the built ones keep their support sources in their own batches.
  set(all "")
  set(built "")
  foreach(target ${found})
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(excluded)
      list(APPEND all ${target})
    else()
      list(APPEND built ${target})
    endif()
  endforeach()
  list(APPEND all ${built})
  # The demo programs run in no test: built only on request when off.
  if(NOT ZEM_BUILD_DEMOS)
    foreach(demo appframe_demo player_dialogs_demo)
      if(TARGET ${demo})
        set_target_properties(${demo} PROPERTIES EXCLUDE_FROM_ALL ON)
      endif()
    endforeach()
  endif()
  if(ZEM_PCH)
    set(dir ${PROJECT_SOURCE_DIR}/cmake/pch)
    find_package(Qt6 COMPONENTS Core Gui Widgets QUIET)
    # name|header|test program|Qt
    set(kinds "zem_pch_stl|stl.h|OFF|OFF" "zem_pch_test|test.h|ON|OFF")
    if(Qt6_FOUND AND ZEM_BUILD_GUI)
      list(APPEND kinds "zem_pch_qt|qt.h|OFF|ON" "zem_pch_test_qt|test_qt.h|ON|ON")
    endif()
    foreach(kind ${kinds})
      string(REPLACE "|" ";" kind "${kind}")
      list(GET kind 0 name)
      list(GET kind 1 header)
      list(GET kind 2 test)
      list(GET kind 3 qt)
      # Built only for the targets that reuse it.
      add_library(${name} STATIC EXCLUDE_FROM_ALL ${dir}/anchor.cpp)
      target_precompile_headers(${name} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${dir}/${header}>")
      target_link_libraries(${name} PRIVATE Threads::Threads)
      if(test)
        target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock)
        if(ZEM_TEST_OPT)
          target_compile_options(${name} PRIVATE ${ZEM_TEST_OPT})
        endif()
      endif()
      if(qt)
        target_link_libraries(${name} PRIVATE Qt6::Core Qt6::Gui Qt6::Widgets)
      endif()
      set_property(TARGET ${name} PROPERTY ZEM_PCH_HEADER ${dir}/${header})
      set(pch_${test}_${qt} ${name})
    endforeach()
  endif()
  _zem_unity_skip("${zem_unity_own}" OFF)
  foreach(target ${all})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$" OR target MATCHES "^zem_pch_"
       OR NOT target MATCHES "^(${ZEM_SPEEDUP_TARGETS})$")
      continue()
    endif()
    get_target_property(test ${target} ZEM_TEST_PROGRAM)
    if(NOT test)
      set(test OFF)
    endif()
    if(ZEM_UNITY)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
      if(test AND ZEM_UNITY_TEST_BATCH_SIZE GREATER 0 AND NOT ZEM_UNITY_TEST_BATCH_SIZE EQUAL ZEM_UNITY_BATCH_SIZE)
        _zem_unity_groups(${target} ${ZEM_UNITY_TEST_BATCH_SIZE} zem_test_batch)
      else()
        _zem_unity_groups(${target} ${ZEM_UNITY_BATCH_SIZE} ${target})
      endif()
      # GCC takes a source joined into a batch for a header, and warns of
      # every test fixture in an anonymous namespace as it would in one.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
      endif()
    endif()
    if(ZEM_PCH)
      _zem_link_traits(${target} traits)
      # A precompiled header serves only a source compiled with the
      # definitions it was made with: the targets that see Qt but not its
      # widgets parse their headers themselves.
      set(qt OFF)
      if("qt" IN_LIST traits)
        if(NOT TARGET zem_pch_qt OR NOT "Qt6::Widgets" IN_LIST traits OR NOT "Qt6::Gui" IN_LIST traits)
          continue()
        endif()
        set(qt ON)
      endif()
      # Under GCC the test programs' batches take the shared header as
      # plain text at the top of each batch: GCC's precompiled headers with
      # GoogleTest cost a test batch more CPU time than they save (a third
      # more, most of it system time spent reading them), where the one of
      # the Qt libraries saves a fifth (docs/testing.md, Build cost).
      if(test AND ZEM_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        get_target_property(header ${pch_${test}_${qt}} ZEM_PCH_HEADER)
        set_property(TARGET ${target} PROPERTY UNITY_BUILD_CODE_BEFORE_INCLUDE "#include \"${header}\"")
      else()
        target_precompile_headers(${target} REUSE_FROM ${pch_${test}_${qt}})
      endif()
    endif()
  endforeach()
  _zem_unity_skip("${zem_unity_clashes}" OFF)
  if(ZEM_UNITY_TEST_BATCH_SIZE GREATER 0 AND NOT ZEM_UNITY_TEST_BATCH_SIZE EQUAL ZEM_UNITY_BATCH_SIZE)
    _zem_unity_skip("${zem_unity_test_clashes}" OFF)
  endif()
  _zem_unity_skip("${zem_no_pch}" OFF)
endfunction()
