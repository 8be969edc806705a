# The Unicode tables, checked against ICU and against the encodings that a
# job list may name.
target_link_libraries(platform_unicode_tables_test PRIVATE pelmar_api)
