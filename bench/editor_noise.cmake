# ZEMCut's noise filter: ms per 1920 x 1080 frame (RGB32 and Y plane) at
# 3x3, 5x5 and 7x7 with 8 stripes, beside ffmpeg's bilateral filter.
if(TARGET zem_editor)
  add_executable(bench_editor_noise ${CMAKE_CURRENT_LIST_DIR}/bench_editor_noise.cpp)
  target_link_libraries(bench_editor_noise PRIVATE zem_editor zem_testsupport benchmark::benchmark
                                                   benchmark::benchmark_main)
endif()
