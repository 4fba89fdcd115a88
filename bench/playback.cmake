# The playback controller playing 1080p clips beside mpv, idle and under
# stress-ng (a timing program; ffmpeg, zemconv, mpv and stress-ng on PATH).
if(TARGET zem_player_fakes)
  add_executable(bench_playback ${CMAKE_CURRENT_LIST_DIR}/bench_playback.cpp)
  target_link_libraries(bench_playback PRIVATE zem_player_fakes)
endif()
