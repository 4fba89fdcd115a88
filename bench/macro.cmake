# Key-macro playback rate on Xvfb (a timing program, not a test).
if(TARGET zem_desktop_widgets AND TARGET zem_platform_input)
  add_executable(bench_macro ${CMAKE_CURRENT_LIST_DIR}/bench_macro.cpp)
  target_link_libraries(bench_macro PRIVATE zem_desktop_widgets zem_platform_input zem_testsupport)
endif()
