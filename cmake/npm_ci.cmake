# Installs the front-end's packages with `npm ci`, unless node_modules already holds exactly what
# package-lock.json names (several build folders share the one node_modules of the source tree).
# Usage: cmake -DNPM=npm -DDIR=frontend -P npm_ci.cmake
file(SHA256 ${DIR}/package-lock.json want)
set(mark ${DIR}/node_modules/.tervane-lock-sha256)
set(have "")
if(EXISTS ${mark})
  file(READ ${mark} have)
endif()
if(NOT have STREQUAL want)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${DIR}")
  endif()
  file(WRITE ${mark} ${want})
endif()
