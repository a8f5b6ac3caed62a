# Writes OUT, the built-in TLS roots: every certificate file in DIR (Debian's copies of the
# Mozilla root program's server roots), in name order, one after the other. The merged
# system bundle is not used on purpose: it also holds the machine's local additions.
file(GLOB certificates "${DIR}/*.crt")
list(SORT certificates)
if(NOT certificates)
  message(FATAL_ERROR "no root certificates in ${DIR}")
endif()
set(pem "")
foreach(certificate IN LISTS certificates)
  file(READ "${certificate}" text)
  string(APPEND pem "${text}")
  if(NOT text MATCHES "\n$")
    string(APPEND pem "\n")
  endif()
endforeach()
file(WRITE "${OUT}.tmp" "${pem}")
file(RENAME "${OUT}.tmp" "${OUT}")
