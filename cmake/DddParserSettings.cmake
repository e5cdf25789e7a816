# Settings of the DDD parsing service that the desktop build compiles in.
#
# DDD_PARSER_URL: base address of a parsing service the evaluation page posts downloads to. Empty
#   (the default): the program's own evaluation server answers "/json" itself, so evaluation
#   works offline and no driver data leaves the machine.
# DDD_PARSER_API_KEY: the key the page presents to that service (128 lower-case ASCII letters).
#   Empty (the default): a development key, made once per build folder and kept in
#   ${DDD_PARSER_DEV_KEY_FILE}. A real deployment gives its own key here and the same key to the
#   service's --api-key-file; the development key is no secret of any deployment.

set(DDD_PARSER_URL "" CACHE STRING
    "Address of the DDD parsing service the page posts downloads to; empty: the evaluation server itself")
if(NOT DDD_PARSER_URL MATCHES "^(https?://[^'\"\\\\ ]+)?$")
    message(FATAL_ERROR "DDD_PARSER_URL must be empty or an http(s) address without quotes or blanks")
endif()

set(DDD_PARSER_API_KEY "" CACHE STRING
    "API key of the DDD parsing service (128 lower-case letters); empty: a development key of this build folder")

set(DDD_PARSER_DEV_KEY_FILE ${CMAKE_BINARY_DIR}/ddd-parser-dev.key)
if(NOT EXISTS ${DDD_PARSER_DEV_KEY_FILE})
    string(RANDOM LENGTH 128 ALPHABET abcdefghijklmnopqrstuvwxyz dev_key)
    file(WRITE ${DDD_PARSER_DEV_KEY_FILE} "${dev_key}\n")
    file(CHMOD ${DDD_PARSER_DEV_KEY_FILE} PERMISSIONS OWNER_READ OWNER_WRITE)
endif()

if(DDD_PARSER_API_KEY STREQUAL "")
    file(STRINGS ${DDD_PARSER_DEV_KEY_FILE} DDD_PARSER_EFFECTIVE_KEY LIMIT_COUNT 1)
else()
    set(DDD_PARSER_EFFECTIVE_KEY "${DDD_PARSER_API_KEY}")
endif()
string(LENGTH "${DDD_PARSER_EFFECTIVE_KEY}" key_length)
if(NOT DDD_PARSER_EFFECTIVE_KEY MATCHES "^[a-z]+$" OR NOT key_length EQUAL 128)
    message(FATAL_ERROR "DDD_PARSER_API_KEY must be 128 lower-case ASCII letters (a-z)")
endif()
