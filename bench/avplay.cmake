# The player's play-decode path beside the ffmpeg tool and mpv (a timing program).
if(TARGET zem_platform_avplay)
  add_executable(bench_avplay ${CMAKE_CURRENT_LIST_DIR}/bench_avplay.cpp)
  target_link_libraries(bench_avplay PRIVATE zem_platform_avplay zem_av_testsupport zem_riff)
  # The player's movie source beside the reader itself, when the player is built.
  if(TARGET zem_player_core)
    target_link_libraries(bench_avplay PRIVATE zem_player_core)
    target_compile_definitions(bench_avplay PRIVATE ZEM_BENCH_PLAYER)
  endif()
endif()
