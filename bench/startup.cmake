# Start-up: the launcher's home page against a bare web view showing one embedded page.
if(TARGET tervane_launcher)
  add_executable(bench_bare_webview ${CMAKE_CURRENT_LIST_DIR}/bare_webview.cpp)
  target_link_libraries(bench_bare_webview PRIVATE Qt6::Widgets Qt6::WebEngineWidgets)
  find_program(BENCH_XVFB_RUN xvfb-run)
  find_program(BENCH_NODE node)
  add_custom_target(bench_startup
    COMMAND ${BENCH_XVFB_RUN} -a -s "-screen 0 1600x900x24 -nolisten tcp"
      ${BENCH_NODE} ${CMAKE_CURRENT_LIST_DIR}/startup.cjs $<TARGET_FILE:tervane_launcher> $<TARGET_FILE:bench_bare_webview>
    DEPENDS tervane_launcher bench_bare_webview
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    USES_TERMINAL)
  set_property(TARGET bench_startup APPEND PROPERTY ENVIRONMENT "NODE_PATH=${PROJECT_SOURCE_DIR}/frontend/node_modules")
endif()
