# The editor's readers: the clip-window movie reader beside the ffmpeg tool,
# and the ZEM reader's clip form beside its plain form (a timing program).
if(TARGET zem_platform_avclip AND TARGET zem_riff)
  add_executable(bench_clip ${CMAKE_CURRENT_LIST_DIR}/bench_clip.cpp)
  target_link_libraries(bench_clip PRIVATE zem_platform_avclip zem_riff zem_av_testsupport)
endif()
