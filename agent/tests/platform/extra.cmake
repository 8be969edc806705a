# The Windows build's Unicode tables, checked against ICU.
target_link_libraries(platform_tests PRIVATE pelmar_unicode_tables)
