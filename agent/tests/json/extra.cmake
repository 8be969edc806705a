# A record table shorter than the size written beside it does not compile;
# the same file with the whole table does, so the failure is the table's.
foreach(form whole short)
  add_library(json_record_table_${form} OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/record_table_fixture.cpp)
  target_link_libraries(json_record_table_${form} PRIVATE pelmar_json)
  add_test(NAME json_record_table_${form}
    COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target json_record_table_${form})
  # Both build in this build folder: one at a time.
  set_tests_properties(json_record_table_${form} PROPERTIES RESOURCE_LOCK build_folder)
endforeach()
target_compile_definitions(json_record_table_short PRIVATE SHORT_TABLE=1)
set_tests_properties(json_record_table_short PROPERTIES
  PASS_REGULAR_EXPRESSION "record_table_has_a_field_without_reader")
