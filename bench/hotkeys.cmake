# Hot-key latency on Xvfb (a timing program, not a test).
if(TARGET zem_desktop AND TARGET zem_platform_input)
  add_executable(bench_hotkeys ${CMAKE_CURRENT_LIST_DIR}/bench_hotkeys.cpp)
  target_link_libraries(bench_hotkeys PRIVATE zem_desktop zem_platform_input zem_testsupport)
endif()
