# The player's file-layer reader decoding ZEM movies beside the media
# library's reader and ffmpeg (H.264, MJPEG) on the same content.
if(TARGET zem_player_core)
  add_executable(bench_avifilejava ${CMAKE_CURRENT_LIST_DIR}/bench_avifilejava.cpp)
  target_link_libraries(bench_avifilejava PRIVATE zem_player_core)
endif()
