# Click rings on Xvfb: the program's CPU share with the effects on and the
# pointer idle, and the overlay's redraws per second and CPU share under 20
# clicks a second (a timing program, not a test).
if(TARGET zem_desktop_widgets AND TARGET zem_platform_input)
  add_executable(bench_mouse_effects ${CMAKE_CURRENT_LIST_DIR}/bench_mouse_effects.cpp)
  target_include_directories(bench_mouse_effects PRIVATE ${CMAKE_SOURCE_DIR}/capture/core/tests)
  target_link_libraries(bench_mouse_effects PRIVATE zem_desktop_widgets zem_platform_input zem_testsupport)
endif()
