# Start-up and idle memory: the launcher's home page against a bare web view showing one embedded
# page, in a network namespace of their own (the official server's default address is on loopback).
if(TARGET tervane_launcher AND TARGET tervane_launcher_test_hooks AND TARGET devserver)
  add_executable(bench_bare_webview ${CMAKE_CURRENT_LIST_DIR}/bare_webview.cpp)
  target_link_libraries(bench_bare_webview PRIVATE Qt6::Widgets Qt6::WebEngineWidgets)
  find_program(BENCH_XVFB_RUN xvfb-run)
  find_program(BENCH_NODE node)
  foreach(bench IN ITEMS startup idle_memory)
    add_custom_target(bench_${bench}
      COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=${PROJECT_SOURCE_DIR}/frontend/node_modules
        ${TERVANE_OWN_NETWORK} ${BENCH_XVFB_RUN} -a -s "-screen 0 1600x900x24 -nolisten tcp"
        ${BENCH_NODE} ${CMAKE_CURRENT_LIST_DIR}/${bench}.cjs $<TARGET_FILE:tervane_launcher> $<TARGET_FILE:bench_bare_webview>
        $<TARGET_FILE:tervane_launcher_test_hooks> $<TARGET_FILE:devserver>
      DEPENDS tervane_launcher bench_bare_webview tervane_launcher_test_hooks devserver
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      USES_TERMINAL)
  endforeach()
endif()
