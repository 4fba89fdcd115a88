# GIF: encode (dithered, fixed 216-colour cube) and decode frames per
# second, beside ffmpeg and ImageMagick doing the same work. The tool
# look-up and runner are the shared test helpers.
add_executable(bench_gif ${CMAKE_CURRENT_LIST_DIR}/bench_gif.cpp
                         ${CMAKE_SOURCE_DIR}/media/gif/tests/gif_support.cpp)
target_include_directories(bench_gif PRIVATE ${CMAKE_SOURCE_DIR}/media/gif/tests)
target_link_libraries(bench_gif PRIVATE zem_gif zem_testsupport)
