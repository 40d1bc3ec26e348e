# The version is written once, in project() of CMakeLists.txt; the code reads it from this header.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.hpp.in ${CMAKE_BINARY_DIR}/generated/velkor_version.hpp @ONLY)
