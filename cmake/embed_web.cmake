# The front end compiled into the executable: a small generator (libbrotli encoder) turns every
# file of web/dist into one Brotli stream in a generated table, linked into velkor_config.
# The glob is re-checked at every build, so a new Vite build (new hashed names) re-runs it.
set(VELKOR_WEB_DIST ${CMAKE_SOURCE_DIR}/web/dist)
add_executable(embed_web_gen ${CMAKE_SOURCE_DIR}/cmake/embed_web_gen.cpp)
target_link_libraries(embed_web_gen PRIVATE PkgConfig::BROTLI)

file(GLOB_RECURSE VELKOR_WEB_FILES CONFIGURE_DEPENDS ${VELKOR_WEB_DIST}/*)
set(VELKOR_EMBEDDED_TABLE ${CMAKE_BINARY_DIR}/generated/embedded_files_table.cpp)
add_custom_command(
  OUTPUT ${VELKOR_EMBEDDED_TABLE}
  COMMAND embed_web_gen ${VELKOR_EMBEDDED_TABLE} ${VELKOR_WEB_DIST}
  DEPENDS embed_web_gen ${VELKOR_WEB_FILES}
  COMMENT "Embedding the front end"
  VERBATIM)
target_sources(velkor_config PRIVATE ${VELKOR_EMBEDDED_TABLE})
