# Application framework core: folder listings with link files, link file
# reads, pieced reads and the web servers' date parser.
if(NOT TARGET zem_appframe_core)
  return()
endif()
add_executable(bench_appcore ${CMAKE_CURRENT_LIST_DIR}/bench_appcore.cpp)
target_link_libraries(bench_appcore PRIVATE zem_appframe_core benchmark::benchmark benchmark::benchmark_main)
