# On-screen keyboard: a click on a key to the key press in another window,
# on Xvfb (a timing program, not a test).
if(TARGET zem_desktop_widgets AND TARGET zem_platform_input)
  add_executable(bench_osk ${CMAKE_CURRENT_LIST_DIR}/bench_osk.cpp)
  target_link_libraries(bench_osk PRIVATE zem_desktop_widgets zem_platform_input zem_testsupport)
endif()
