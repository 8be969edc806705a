# Tests of the commands and the worker that talk to the local stand-in of the ordering service.
if(TARGET pelmar_fake_service)
  target_link_libraries(agent_tests PRIVATE pelmar_fake_service)
endif()

# The command tests list printers through the scripted spooler.
add_library(agent_fake_spooler STATIC ${CMAKE_CURRENT_LIST_DIR}/../printer/support/fake_spooler.cpp)
target_link_libraries(agent_fake_spooler PUBLIC pelmar_test_support pelmar_platform)
target_link_libraries(agent_tests PRIVATE agent_fake_spooler)
