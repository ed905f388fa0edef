# Loading screen: our composition against ImageMagick doing the same steps, as whole processes.
if(TARGET tervane_loading_screen)
  add_executable(bench_loading_screen ${CMAKE_CURRENT_LIST_DIR}/loading_screen/compose.cpp)
  target_link_libraries(bench_loading_screen PRIVATE tervane::loading_screen)
endif()
