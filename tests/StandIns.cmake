# Stand-ins for the libraries that the product loads at run time and never
# links (CUPS, GSSAPI, PAM). The tests and the fuzz targets load them in
# place of the real ones, so that neither touches a print service, a KDC or
# the machine's PAM set-up. They are built whenever the tests or the fuzz
# targets are, without the fuzzing instrumentation: their coverage is not the
# product's.

function(rido_standin_library target kind source)
  add_library(${target} ${kind} ${source})
  get_target_property(opts ${target} COMPILE_OPTIONS)
  if(opts)
    list(REMOVE_ITEM opts -fsanitize=fuzzer-no-link)
    set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${opts}")
  endif()
endfunction()

# CUPS: an in-memory print server, for the requests' exact attributes, the
# fallbacks of older libraries and the fuzz targets. Whoever links the
# interface target learns its path as CUPS_STANDIN and builds it first.
rido_standin_library(rido_cups_standin MODULE ${CMAKE_CURRENT_LIST_DIR}/rido/standin/CupsStandIn.cxx)
set_target_properties(rido_cups_standin PROPERTIES OUTPUT_NAME cups-standin)
add_library(rido_cups_standin_path INTERFACE)
target_compile_definitions(rido_cups_standin_path INTERFACE
  CUPS_STANDIN="$<TARGET_FILE:rido_cups_standin>")
add_dependencies(rido_cups_standin_path rido_cups_standin)

# PAM: accepts the password "standin", without the optional functions.
rido_standin_library(svr_pam_standin SHARED ${CMAKE_CURRENT_LIST_DIR}/libs/svr/pam/StandInPam.c)
# The same with PAM's failure delay: RIDO_PAM_STANDIN_DELAY_US after every
# refused password, asked of the caller's hook.
set(RIDO_PAM_STANDIN_DELAY_US 1000)
rido_standin_library(svr_pam_standin_delay SHARED ${CMAKE_CURRENT_LIST_DIR}/libs/svr/pam/StandInPam.c)
target_compile_definitions(svr_pam_standin_delay PRIVATE
  STANDIN_FAIL_DELAY=${RIDO_PAM_STANDIN_DELAY_US})

# GSSAPI: one source, built with different functions left out, for the
# binding's and the acceptor's behaviour with each kind of library. Each
# variant: its name, then the functions left out ("-" for none).
# RIDO_GSS_STANDINS lists the targets, RIDO_GSS_STANDIN_DEFS the
# definitions GSS_STANDIN_<VARIANT> with their paths.
set(standins
  full -
  nodisplaystatus STANDIN_NO_DISPLAY_STATUS
  gssonly STANDIN_NO_LOCALNAME,STANDIN_NO_KRB5
  krb5only STANDIN_NO_LOCALNAME
  nofreeprincipal STANDIN_NO_LOCALNAME,STANDIN_NO_FREE_PRINCIPAL
  noerrormessage STANDIN_NO_LOCALNAME,STANDIN_NO_ERROR_MESSAGE)
set(RIDO_GSS_STANDINS)
set(RIDO_GSS_STANDIN_DEFS)
while(standins)
  list(POP_FRONT standins variant defs)
  rido_standin_library(gss_standin_${variant} SHARED
                       ${CMAKE_CURRENT_LIST_DIR}/libs/sso/standin/GssStandIn.cxx)
  target_include_directories(gss_standin_${variant} PRIVATE ${RIDO_GSSAPI_INCLUDE} ${RIDO_KRB5_INCLUDE})
  if(NOT defs STREQUAL "-")
    string(REPLACE "," ";" defs "${defs}")
    target_compile_definitions(gss_standin_${variant} PRIVATE ${defs})
  endif()
  string(TOUPPER ${variant} up)
  list(APPEND RIDO_GSS_STANDINS gss_standin_${variant})
  list(APPEND RIDO_GSS_STANDIN_DEFS "GSS_STANDIN_${up}=\"$<TARGET_FILE:gss_standin_${variant}>\"")
endwhile()
