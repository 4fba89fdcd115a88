# Display capture and recording on an X display beside ffmpeg's x11grab (a
# timing program, run inside scripts/xsession.sh).
if(TARGET zem_capture)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZEM_BENCH_XCB REQUIRED IMPORTED_TARGET xcb)
  add_executable(bench_screen_capture ${CMAKE_CURRENT_LIST_DIR}/bench_screen_capture.cpp)
  target_link_libraries(bench_screen_capture PRIVATE zem_capture PkgConfig::ZEM_BENCH_XCB)
  target_include_directories(bench_screen_capture PRIVATE ${PROJECT_SOURCE_DIR}/capture/core/tests)
endif()
