# ZEM frame codecs beside FFmpeg's ffvhuff, utvideo and mjpeg on the same
# frames (a timing program, not a test; FFmpeg is linked here only).
if(TARGET zem_riff)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(ZEMCODEC_AV IMPORTED_TARGET libavcodec libavutil)
  endif()
  add_executable(bench_zemcodec ${CMAKE_CURRENT_LIST_DIR}/bench_zemcodec.cpp)
  target_link_libraries(bench_zemcodec PRIVATE zem_riff zem_pixel)
  if(ZEMCODEC_AV_FOUND)
    target_link_libraries(bench_zemcodec PRIVATE PkgConfig::ZEMCODEC_AV)
    target_compile_definitions(bench_zemcodec PRIVATE ZEMCODEC_HAVE_AV=1)
  endif()
endif()
