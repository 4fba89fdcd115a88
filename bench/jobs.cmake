# The background conversion jobs beside ffmpeg (libx264, bilateral) and cp
# (a timing program, not a test).
if(TARGET zem_player_core)
  add_executable(bench_jobs ${CMAKE_CURRENT_LIST_DIR}/bench_jobs.cpp)
  target_link_libraries(bench_jobs PRIVATE zem_player_core)
endif()
