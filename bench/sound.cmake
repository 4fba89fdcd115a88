# Sound benchmarks: a timing program that runs each PCM processor and the
# ZE-ADPCM codec on 48 kHz stereo and runs sox on the nearest operation in
# the same run (sox is found on PATH; without it only our figures print).
if(TARGET zem_audio)
  add_executable(bench_sound ${CMAKE_CURRENT_LIST_DIR}/bench_sound.cpp)
  target_link_libraries(bench_sound PRIVATE zem_audio)
endif()
