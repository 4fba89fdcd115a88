# ZEMCut's export shaping: frames per second of the fit step (shrink table,
# resampling down and up, letterboxing) in RGB32 and 4:2:0, and the sound
# block treatment's real-time factor.
if(TARGET zem_editor)
  add_executable(bench_editor_shaping ${CMAKE_CURRENT_LIST_DIR}/bench_editor_shaping.cpp)
  target_link_libraries(bench_editor_shaping PRIVATE zem_editor benchmark::benchmark benchmark::benchmark_main)
endif()
