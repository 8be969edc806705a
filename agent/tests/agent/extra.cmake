# Tests of the commands and the worker that talk to the local stand-in of the ordering service.
foreach(t agent_commands_async_test agent_worker_service_test)
  if(TARGET ${t} AND TARGET pelmar_fake_service)
    target_link_libraries(${t} PRIVATE pelmar_fake_service)
  endif()
endforeach()
