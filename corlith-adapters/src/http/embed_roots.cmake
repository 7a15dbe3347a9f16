# Writes the root certificates of the build machine's ca-certificates package into a source file,
# one raw string literal per certificate file. Inputs: ROOTS_DIR (folder of .crt files) or
# ROOTS_FILE (one bundle), OUT.
set(pem "")
if(ROOTS_DIR AND EXISTS "${ROOTS_DIR}")
  file(GLOB crts "${ROOTS_DIR}/*.crt")
  list(SORT crts)
endif()
if(NOT crts AND ROOTS_FILE AND EXISTS "${ROOTS_FILE}")
  set(crts "${ROOTS_FILE}")
endif()
if(NOT crts)
  message(FATAL_ERROR "no root certificates found (install ca-certificates)")
endif()
set(body "")
foreach(crt IN LISTS crts)
  file(READ "${crt}" pem)
  if(pem MATCHES "\\)pem\"")
    message(FATAL_ERROR "${crt} cannot be embedded as a raw string")
  endif()
  string(APPEND body "    R\"pem(${pem})pem\"\n")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated at build time from the ca-certificates package; do not edit.\n"
  "#include \"http/http_transport.hpp\"\n\n"
  "namespace corlith::http {\n\n"
  "std::string_view built_in_roots() {\n"
  "    static constexpr char roots[] =\n${body}        \"\";\n"
  "    return {roots, sizeof roots - 1};\n"
  "}\n\n"
  "}  // namespace corlith::http\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
