# Platform movie reader and writer beside the ffmpeg tool (a timing program).
if(TARGET zem_platform_av)
  add_executable(bench_av ${CMAKE_CURRENT_LIST_DIR}/bench_av.cpp)
  target_link_libraries(bench_av PRIVATE zem_platform_av zem_av_testsupport)
endif()
