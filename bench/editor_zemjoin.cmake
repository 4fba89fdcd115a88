# The join of a split ZEM export: MB/s of concat_AVI over part files made
# by the ZEM writer (a timing program).
if(TARGET zem_editor)
  add_executable(bench_editor_zemjoin ${CMAKE_CURRENT_LIST_DIR}/bench_editor_zemjoin.cpp)
  target_link_libraries(bench_editor_zemjoin PRIVATE zem_editor)
endif()
