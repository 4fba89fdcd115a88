# The library view over a folder of 5,000 movies at s = 2 in a 1280 x 800
# view: the first paint (folder entered, thumbnails decoded from the
# cache), a full redraw and a scroll through the whole folder.
if(TARGET zem_player_widgets)
  add_executable(bench_libraryview ${CMAKE_CURRENT_LIST_DIR}/bench_libraryview.cpp)
  target_link_libraries(bench_libraryview PRIVATE zem_player_widgets)
endif()
