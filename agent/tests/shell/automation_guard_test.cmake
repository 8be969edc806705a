# cmake -P: which configurations may carry WebDriver automation.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../src/shell/automation_guard.cmake)

# automation | build type | compiler flags of that type | bench build | refused
set(cases
  "ON|Debug|-g|OFF|NO"
  "ON|debug|-g|OFF|NO"
  "ON||-g|OFF|NO"
  "ON|Debug|-Og -g|OFF|NO"
  "ON|Release|-O3 -DNDEBUG|OFF|YES"
  "ON|release|-O3 -DNDEBUG|OFF|YES"
  "ON|RELEASE||OFF|YES"
  "ON|RelWithDebInfo|-O2 -g -DNDEBUG|OFF|YES"
  "ON|relwithdebinfo||OFF|YES"
  "ON|MinSizeRel|-Os -DNDEBUG|OFF|YES"
  "ON|minsizerel||OFF|YES"
  "ON|Debug|-O2 -g|OFF|YES"
  "ON|Profile|-O1 -pg|OFF|YES"
  "ON|Debug|-g -Ofast|OFF|YES"
  "ON|RelWithDebInfo|-O2 -g -DNDEBUG|ON|NO"
  "OFF|Release|-O3 -DNDEBUG|OFF|NO"
  "OFF|RelWithDebInfo|-O2 -g|OFF|NO")
set(failures "")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" f "${c}")
  list(GET f 0 automation)
  list(GET f 1 type)
  list(GET f 2 flags)
  list(GET f 3 bench)
  list(GET f 4 expected)
  pelmar_automation_refusal(why "${automation}" "${type}" "${flags}" "${bench}")
  if(why STREQUAL "")
    set(got NO)
  else()
    set(got YES)
  endif()
  if(NOT got STREQUAL expected)
    string(APPEND failures "\n  ${c}: refused ${got} (${why})")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "wrong answers:${failures}")
endif()
