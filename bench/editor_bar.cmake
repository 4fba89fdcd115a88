# ZEMCut's control bar: one full render of the bar bitmap at ratios 1 and 2
# (a timing program).
if(TARGET zem_editor_widgets)
  add_executable(bench_editor_bar ${CMAKE_CURRENT_LIST_DIR}/bench_editor_bar.cpp)
  target_link_libraries(bench_editor_bar PRIVATE zem_editor_widgets)
  target_compile_definitions(bench_editor_bar PRIVATE ZEM_EDITOR_RESOURCE_DIR="${PROJECT_SOURCE_DIR}/editor/resources")
endif()
