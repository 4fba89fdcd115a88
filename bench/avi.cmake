# Movie file writer and reader timings (a timing program, not a test).
if(TARGET zem_riff)
  add_executable(bench_avi ${CMAKE_CURRENT_LIST_DIR}/bench_avi.cpp)
  target_link_libraries(bench_avi PRIVATE zem_riff)
endif()
