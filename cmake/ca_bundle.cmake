# The assistant's trusted roots: Debian's copy of the Mozilla root set, compiled into velkor_ai
# so that the HTTP client never depends on (or reads) the system's certificate store.
# Run as a script (cmake -P) it writes the generated source; included, it sets up that step.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${VELKOR_CA_BUNDLE}" pem)
  if(NOT pem MATCHES "-----BEGIN CERTIFICATE-----")
    message(FATAL_ERROR "no certificate in ${VELKOR_CA_BUNDLE}")
  endif()
  if(pem MATCHES "\\)velkor_pem\"")
    message(FATAL_ERROR "certificate bundle holds the literal's delimiter")
  endif()
  file(WRITE "${VELKOR_CA_OUT}.tmp"
    "// Generated from ${VELKOR_CA_BUNDLE}; do not edit.\n"
    "#include \"ai/ca_bundle.hpp\"\n\n"
    "namespace velkor::ai {\n\n"
    "std::string_view builtin_root_bundle() {\n"
    "  static constexpr char kPem[] = R\"velkor_pem(${pem})velkor_pem\";\n"
    "  return std::string_view(kPem, sizeof(kPem) - 1);\n"
    "}\n\n"
    "}  // namespace velkor::ai\n")
  file(COPY_FILE "${VELKOR_CA_OUT}.tmp" "${VELKOR_CA_OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${VELKOR_CA_OUT}.tmp")
  return()
endif()

set(VELKOR_CA_BUNDLE /etc/ssl/certs/ca-certificates.crt CACHE FILEPATH "PEM bundle of trusted roots compiled into the assistant's HTTP client")
if(NOT EXISTS ${VELKOR_CA_BUNDLE})
  message(FATAL_ERROR "${VELKOR_CA_BUNDLE} is missing: install the ca-certificates package (scripts/setup.sh)")
endif()
set(VELKOR_CA_SOURCE ${CMAKE_BINARY_DIR}/generated/ca_bundle.cpp)
add_custom_command(
  OUTPUT ${VELKOR_CA_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DVELKOR_CA_BUNDLE=${VELKOR_CA_BUNDLE} -DVELKOR_CA_OUT=${VELKOR_CA_SOURCE}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${VELKOR_CA_BUNDLE} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the trusted root certificates"
  VERBATIM)
target_sources(velkor_ai PRIVATE ${VELKOR_CA_SOURCE})

# The assistant's tests run a TLS fake service of their own; only they link OpenSSL directly.
# Their target is defined after this file is included, hence the deferred call.
find_package(OpenSSL QUIET)
function(velkor_ai_test_tls)
  if(TARGET ai_tests AND OPENSSL_FOUND)
    target_link_libraries(ai_tests PRIVATE OpenSSL::SSL OpenSSL::Crypto)
    target_compile_definitions(ai_tests PRIVATE VELKOR_TEST_TLS=1)
  endif()
endfunction()
cmake_language(DEFER CALL velkor_ai_test_tls)
