# The Windows build's Unicode tables, checked against ICU.
target_link_libraries(platform_unicode_tables_test PRIVATE pelmar_unicode_tables)
