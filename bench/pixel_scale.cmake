# Frame scalers, RGB32 stretch and the table-driven shrink beside libswscale
# (bilinear and area) on the same frames: a timing program. libswscale is
# linked here only.
find_package(PkgConfig)
if(PkgConfig_FOUND AND TARGET zem_pixel)
  pkg_check_modules(ZEMSCALE_SWS IMPORTED_TARGET libswscale libavutil)
  if(ZEMSCALE_SWS_FOUND)
    add_executable(bench_pixel_scale ${CMAKE_CURRENT_LIST_DIR}/bench_pixel_scale.cpp)
    target_link_libraries(bench_pixel_scale PRIVATE zem_pixel PkgConfig::ZEMSCALE_SWS)
  endif()
endif()
