# bench_http: a 1 GiB file from nginx on 127.0.0.1 through CHTTPBinarySession
# against curl -o, printed as a ratio. Included from bench/CMakeLists.txt.
add_executable(bench_http ${CMAKE_CURRENT_LIST_DIR}/http_bench.cpp)
# The session reports to a real window, as in the program.
target_link_libraries(bench_http PRIVATE vlm_http vlm_platform_ui)
