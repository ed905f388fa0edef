# Configures a small project that declares a digest setting the way the launcher does, once per
# value, and checks which values configure and what the setting holds afterwards.
# cmake -DREPO=<source root> -DWORK=<empty folder> -P sha256_setting_test.cmake
set(project_dir "${WORK}/project")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${project_dir}")
file(WRITE "${project_dir}/CMakeLists.txt" "
cmake_minimum_required(VERSION 3.25)
project(digest_setting LANGUAGES NONE)
include(\"${REPO}/cmake/sha256_setting.cmake\")
set(TEST_PACK_SHA256 \"\" CACHE STRING \"a digest\")
tervane_sha256_setting(TEST_PACK_SHA256)
file(WRITE \"\${CMAKE_BINARY_DIR}/seen.txt\" \"\${TEST_PACK_SHA256}\")
")

set(lower "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")
string(TOUPPER "${lower}" upper)
string(SUBSTRING "${lower}" 1 63 short)
string(SUBSTRING "${lower}" 0 32 front)
string(SUBSTRING "${lower}" 33 31 back)
set(failures 0)

# Each case: value, then what the setting holds after configuring ("FAIL" when configuring must stop).
foreach(case IN ITEMS
    "|"
    "${lower}|${lower}"
    "${upper}|${lower}"
    "${short}|FAIL"
    "${lower}0|FAIL"
    "${short}g|FAIL"
    "${front} ${back}|FAIL"
    "sha256:${lower}|FAIL"
    "abc|FAIL")
  string(FIND "${case}" "|" bar REVERSE)
  string(SUBSTRING "${case}" 0 ${bar} value)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${case}" ${after} -1 want)
  set(build_dir "${WORK}/build")
  file(REMOVE_RECURSE "${build_dir}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${project_dir}" -B "${build_dir}" "-DTEST_PACK_SHA256=${value}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(want STREQUAL "FAIL")
    string(LENGTH "${value}" length)
    set(message "TEST_PACK_SHA256 must be empty or a SHA-256 digest of 64 hexadecimal digits")
    # CMake wraps long messages over several lines.
    string(REGEX REPLACE "[ \n]+" " " flat "${err}")
    string(FIND "${flat}" "${message}" at)
    string(FIND "${flat}" "(${length} characters)" counted)
    if(rc EQUAL 0 OR at EQUAL -1 OR counted EQUAL -1)
      message(SEND_ERROR "\"${value}\": configuring should stop naming the setting; rc ${rc}: ${err}")
      math(EXPR failures "${failures} + 1")
    endif()
  else()
    if(EXISTS "${build_dir}/seen.txt")
      file(READ "${build_dir}/seen.txt" seen)
    else()
      set(seen "(nothing)")
    endif()
    file(STRINGS "${build_dir}/CMakeCache.txt" cached REGEX "^TEST_PACK_SHA256:")
    if(NOT rc EQUAL 0 OR NOT seen STREQUAL want OR NOT cached STREQUAL "TEST_PACK_SHA256:STRING=${want}")
      message(SEND_ERROR "\"${value}\": wanted \"${want}\", configured with rc ${rc} to \"${seen}\", cache ${cached}: ${err}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
