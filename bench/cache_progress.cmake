# The cache-progress emitter's tick against serialising the same map with nlohmann.
find_package(benchmark REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

add_executable(cache_progress_bench ${CMAKE_CURRENT_LIST_DIR}/cache_progress_bench.cpp)
target_link_libraries(cache_progress_bench PRIVATE tervane::builds benchmark::benchmark nlohmann_json::nlohmann_json)
tervane_warnings(cache_progress_bench)
