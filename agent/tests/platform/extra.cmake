# The Unicode tables, checked against ICU and against the encodings that a
# job list may name.
target_link_libraries(platform_tests PRIVATE pelmar_api)
