# A digest build setting is either empty (nothing pinned) or a SHA-256 digest of 64 hexadecimal
# digits. Anything else would make every check against it fail at run time, so configuring stops
# here instead; upper-case digits are the same digest and are kept in lower case.
function(tervane_sha256_setting name)
  set(value "${${name}}")
  if(value STREQUAL "")
    return()
  endif()
  string(LENGTH "${value}" length)
  if(NOT length EQUAL 64 OR NOT value MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "${name} must be empty or a SHA-256 digest of 64 hexadecimal digits, "
                        "not \"${value}\" (${length} characters)")
  endif()
  string(TOLOWER "${value}" lower)
  if(DEFINED CACHE{${name}})
    set_property(CACHE ${name} PROPERTY VALUE "${lower}")
  endif()
  set(${name} "${lower}" PARENT_SCOPE)
endfunction()
