# Web audio under polling listeners: bench/webaudio_bench.sh runs it.
if(NOT TARGET zem_player_fakes)
  return()
endif()
add_executable(bench_webaudio ${CMAKE_CURRENT_LIST_DIR}/bench_webaudio.cpp)
target_link_libraries(bench_webaudio PRIVATE zem_player_fakes)
