# Pixel conversions, single band and pooled, beside libswscale on the same
# frames (a timing program; libswscale is linked here only).
find_package(PkgConfig)
if(PkgConfig_FOUND AND TARGET zem_pixel)
  pkg_check_modules(SWS IMPORTED_TARGET libswscale libavutil)
  if(SWS_FOUND)
    add_executable(bench_pixel_conv ${CMAKE_CURRENT_LIST_DIR}/bench_pixel_conv.cpp)
    target_link_libraries(bench_pixel_conv PRIVATE zem_pixel PkgConfig::SWS)
  endif()
endif()
