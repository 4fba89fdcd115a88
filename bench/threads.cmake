# Decode and play thread timings (a timing program, not a test).
if(TARGET zem_riff)
  add_executable(bench_threads ${CMAKE_CURRENT_LIST_DIR}/bench_threads.cpp)
  target_link_libraries(bench_threads PRIVATE zem_riff)
  target_include_directories(bench_threads PRIVATE ${CMAKE_SOURCE_DIR}/media/riff/tests)
endif()
