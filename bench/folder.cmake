# Library folder model: packed thumbnails packed and unpacked (images/s,
# bytes per image) beside libjpeg-turbo at quality 75 on the same pictures,
# thumbnails of 1080p H.264 and ZEM DCT+ movies through CQrvFiler beside
# ffmpeg, and entering a 5,000-movie folder with and without its cache.
if(NOT TARGET zem_library_folder)
  return()
endif()
find_package(JPEG QUIET)
add_executable(bench_folder ${CMAKE_CURRENT_LIST_DIR}/bench_folder.cpp)
# The player core registers its engine (CVideoFile) for the thumbnail rows.
target_link_libraries(bench_folder PRIVATE zem_library_folder zem_player_core zemmedia)
# The ZEM DCT+ movie of the thumbnail rows is made by the converter.
if(TARGET zemconv)
  target_compile_definitions(bench_folder PRIVATE ZEM_FOLDERBENCH_ZEMCONV="$<TARGET_FILE:zemconv>")
  add_dependencies(bench_folder zemconv)
endif()
if(JPEG_FOUND)
  target_link_libraries(bench_folder PRIVATE JPEG::JPEG)
  target_compile_definitions(bench_folder PRIVATE ZEM_FOLDERBENCH_JPEG=1)
endif()
