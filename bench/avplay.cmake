# The player's play-decode path beside the ffmpeg tool and mpv (a timing program).
if(TARGET zem_platform_avplay)
  add_executable(bench_avplay ${CMAKE_CURRENT_LIST_DIR}/bench_avplay.cpp)
  target_link_libraries(bench_avplay PRIVATE zem_platform_avplay zem_av_testsupport zem_riff)
endif()
