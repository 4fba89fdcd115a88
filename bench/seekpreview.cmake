# The seek preview's picture of 1080p clips beside ffmpeg (a timing program;
# ffmpeg and zemconv on PATH).
if(TARGET zem_player_fakes)
  add_executable(bench_seekpreview ${CMAKE_CURRENT_LIST_DIR}/bench_seekpreview.cpp)
  target_link_libraries(bench_seekpreview PRIVATE zem_player_fakes)
endif()
