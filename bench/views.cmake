# VideoView::DrawRawData (copy and colour adjustment) beside memcpy of the
# same frames: a timing program.
if(TARGET zem_player_widgets)
  add_executable(bench_views ${CMAKE_CURRENT_LIST_DIR}/bench_views.cpp)
  target_link_libraries(bench_views PRIVATE zem_player_widgets)
endif()
