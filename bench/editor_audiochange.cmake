# ZEMCut's audio change tool: output real-time factor and the time of one
# preview block (bench/editor_export.d/audiochange.sh runs it beside sox).
if(TARGET zem_editor)
  add_executable(bench_editor_audiochange ${CMAKE_CURRENT_LIST_DIR}/bench_editor_audiochange.cpp)
  target_link_libraries(bench_editor_audiochange PRIVATE zem_editor zem_testsupport benchmark::benchmark
                                                         benchmark::benchmark_main)
endif()
