# Run-length words of ZEM difference frames, vector scans beside the
# portable loops: a timing program.
if(TARGET zem_riff)
  add_executable(bench_runlength ${CMAKE_CURRENT_LIST_DIR}/bench_runlength.cpp)
  target_link_libraries(bench_runlength PRIVATE zem_riff zem_pixel benchmark::benchmark benchmark::benchmark_main)
  # The decode pool the add is split over.
  target_include_directories(bench_runlength PRIVATE ${PROJECT_SOURCE_DIR}/media/riff/detail)
endif()
