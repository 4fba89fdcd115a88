# DCT video codec: encode and decode frames/s at 1080p and 2160p with 1, 4
# and 8 workers, bytes per frame and PSNR at qualities 50/70/90, beside
# libavcodec's mjpeg at a matched PSNR on the same frames (a timing program).
if(TARGET zem_dct)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(ZEM_DCTBENCH_AV QUIET IMPORTED_TARGET libavcodec libavutil)
  endif()
  add_executable(bench_dctcodec ${CMAKE_CURRENT_LIST_DIR}/bench_dctcodec.cpp)
  target_link_libraries(bench_dctcodec PRIVATE zem_dct)
  if(ZEM_DCTBENCH_AV_FOUND)
    target_link_libraries(bench_dctcodec PRIVATE PkgConfig::ZEM_DCTBENCH_AV)
    target_compile_definitions(bench_dctcodec PRIVATE ZEM_DCTBENCH_MJPEG=1)
  endif()
endif()
