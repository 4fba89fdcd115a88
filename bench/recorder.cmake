# The recorder's writers on 1080p frames beside the ffmpeg tool (a timing
# program).
if(TARGET zem_capture AND TARGET zem_av_testsupport)
  add_executable(bench_recorder ${CMAKE_CURRENT_LIST_DIR}/bench_recorder.cpp)
  target_link_libraries(bench_recorder PRIVATE zem_capture zem_av_testsupport)
endif()
