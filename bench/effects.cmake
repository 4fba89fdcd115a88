# Sound effects: real-time factors of the equalizer, the delay effect, the
# vocal cut (and virtual stereo and volume) at 44.1 kHz stereo 16-bit, beside
# sox doing the nearest operation in the same run. The tool look-up and
# runner are the shared test helpers.
if(TARGET zem_audio)
  add_executable(bench_effects ${CMAKE_CURRENT_LIST_DIR}/bench_effects.cpp
                               ${CMAKE_SOURCE_DIR}/media/audio/tests/sound_util_support.cpp)
  target_include_directories(bench_effects PRIVATE ${CMAKE_SOURCE_DIR}/media/audio/tests)
  target_link_libraries(bench_effects PRIVATE zem_audio zem_testsupport)
endif()
