# ZEMCut's zoom list reader: the peak memory of loading a refused list with a
# count of 1,000,000,000 beside a real list (a measuring program, not a test).
if(TARGET zem_editor)
  add_executable(bench_editor_zoomlist_memory ${CMAKE_CURRENT_LIST_DIR}/bench_editor_zoomlist_memory.cpp)
  target_link_libraries(bench_editor_zoomlist_memory PRIVATE zem_editor)
endif()
