# The strict JSON reader and writer against nlohmann's.
find_package(benchmark REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

add_executable(json_bench ${CMAKE_CURRENT_LIST_DIR}/json_bench.cpp)
target_link_libraries(json_bench PRIVATE tervane::core tervane::qxbuildtool benchmark::benchmark
  nlohmann_json::nlohmann_json)
tervane_warnings(json_bench)
