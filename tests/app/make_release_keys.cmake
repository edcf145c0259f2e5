# Makes in DIR, with the OpenSSL command-line tool OPENSSL, the release keys and signatures that
# release_signature_test.cpp checks. Usage: cmake -DOPENSSL=... -DDIR=... -P make_release_keys.cmake
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${DIR})

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${DIR} RESULT_VARIABLE result
                  OUTPUT_QUIET ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${result}): ${output}")
  endif()
endfunction()

# Two P-256 key pairs, key 1's public key with its point compressed, a P-384 public key and an
# RSA one.
foreach(key k1 k2)
  run(${OPENSSL} ecparam -name prime256v1 -genkey -noout -out ${key}.pem)
  run(${OPENSSL} ec -in ${key}.pem -pubout -out ${key}.pub.pem)
endforeach()
run(${OPENSSL} ec -in k1.pem -pubout -conv_form compressed -out k1.compressed.pub.pem)
run(${OPENSSL} ecparam -name secp384r1 -genkey -noout -out p384.pem)
run(${OPENSSL} ec -in p384.pem -pubout -out p384.pub.pem)
run(${OPENSSL} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.pem)
run(${OPENSSL} pkey -in rsa.pem -pubout -out rsa.pub.pem)

# Both public keys in one file, with CRLF line ends and words before, between and after them.
file(READ ${DIR}/k1.pub.pem k1)
file(READ ${DIR}/k2.pub.pem k2)
set(both "Release keys of the line\n${k1}\nThe second key:\n${k2}end\n")
string(REPLACE "\n" "\r\n" both "${both}")
file(WRITE ${DIR}/both.pub.pem "${both}")

# The messages, their signatures (DER, and DER in base64: in lines of 64 as `openssl base64`
# writes them, and on one line as cosign writes them), a signature cut short.
file(WRITE ${DIR}/msg "0123abcd  firmware.bin\n4567ef01  boot.bin\n")
file(WRITE ${DIR}/other.msg "0123abcd  firmware.bin\n4567ef02  boot.bin\n")
foreach(key k1 k2)
  run(${OPENSSL} dgst -sha256 -sign ${key}.pem -out msg.${key}.sig msg)
endforeach()
run(${OPENSSL} dgst -sha256 -sign k1.pem -out other.k1.sig other.msg)
run(${OPENSSL} base64 -in msg.k1.sig -out msg.k1.sig.b64)
run(${OPENSSL} base64 -A -in msg.k2.sig -out msg.k2.sig.b64)
execute_process(COMMAND head -c 40 msg.k1.sig WORKING_DIRECTORY ${DIR}
                OUTPUT_FILE ${DIR}/msg.k1.sig.truncated RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cutting msg.k1.sig short failed: ${result}")
endif()

# Key 1's fingerprint as sha256sum prints the SHA-256 of its DER.
execute_process(COMMAND ${OPENSSL} pkey -pubin -in k1.pub.pem -outform DER
                COMMAND sha256sum
                WORKING_DIRECTORY ${DIR} OUTPUT_FILE ${DIR}/k1.fingerprint
                RESULTS_VARIABLE results)
if(NOT results STREQUAL "0;0")
  message(FATAL_ERROR "the fingerprint of k1.pub.pem failed: ${results}")
endif()
