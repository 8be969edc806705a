# WebDriver automation opens the page to whoever drives it: only unoptimised
# (debug and test) builds may carry it. The one exception is the measuring
# build of scripts/bench-shell, which is never installed.
#
# Sets OUT to why the combination is refused, or to "" when it is allowed.
function(pelmar_automation_refusal OUT automation build_type cxx_flags bench)
  set(${OUT} "" PARENT_SCOPE)
  if(NOT automation OR bench)
    return()
  endif()
  string(TOLOWER "${build_type}" type)
  if(type MATCHES "^(release|relwithdebinfo|minsizerel)$")
    set(${OUT} "PELMAR_AUTOMATION is for debug and test builds; a ${build_type} build never carries it" PARENT_SCOPE)
  elseif(cxx_flags MATCHES "(^| )-O([1-3sz]|fast)?( |$)")
    set(${OUT} "PELMAR_AUTOMATION is for debug and test builds; an optimised build (${cxx_flags}) never carries it" PARENT_SCOPE)
  endif()
endfunction()
