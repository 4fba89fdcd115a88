# ZEMCut's audio mixer: real-time factor with 2, 8 and 32 WAV entries,
# beside ffmpeg's amix and sox -m on the same files.
if(TARGET zem_editor)
  add_executable(bench_editor_mix ${CMAKE_CURRENT_LIST_DIR}/bench_editor_mix.cpp)
  target_link_libraries(bench_editor_mix PRIVATE zem_editor zem_testsupport benchmark::benchmark
                                                 benchmark::benchmark_main)
endif()
