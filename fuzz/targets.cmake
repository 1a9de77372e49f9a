# One line per fuzz target: its file name without .cxx, then the libraries it
# needs. The stand-in libraries that a target loads come after it.
rido_fuzz_target(Utf8Fuzz lib1)
rido_fuzz_target(FramedFuzz lib1)
rido_fuzz_target(ParamFileFuzz lib1)
rido_fuzz_target(XmlConfigFuzz lib2_plat)
rido_fuzz_target(GssFuzz libs_sso_root rido_fuzz_support)
target_compile_definitions(fuzz_GssFuzz PRIVATE
  GSS_STANDIN="$<TARGET_FILE:gss_standin_full>")
add_dependencies(fuzz_GssFuzz gss_standin_full)
rido_fuzz_target(PoFuzz lib1)
rido_fuzz_target(PrinterFuzz rido_launcher rido_cups_standin_path rido_fuzz_support)
add_dependencies(fuzz_PrinterFuzz rido_cups_standin)
rido_fuzz_target(MsgIpcFuzz lib1)
rido_fuzz_target(EndpointFuzz lib1)
rido_fuzz_target(RsaKeyFuzz lib2_crypto)
rido_fuzz_target(CoprocessFuzz rido_launcher rido_cups_standin_path rido_fuzz_support)
target_compile_definitions(fuzz_CoprocessFuzz PRIVATE
  PAM_STANDIN="$<TARGET_FILE:svr_pam_standin>"
  GSS_STANDIN="$<TARGET_FILE:gss_standin_full>")
add_dependencies(fuzz_CoprocessFuzz rido_cups_standin svr_pam_standin gss_standin_full)
rido_fuzz_target(RegionPixelFormatFuzz lib2_rfb)
rido_fuzz_target(RsaKeyFileFuzz lib2_crypto)
rido_fuzz_target(TaggedStreamFuzz lib2_crypto)
rido_fuzz_target(ConnectionFuzz libs_rfb)
rido_fuzz_target(ClientMsgFuzz libs_rfb)
target_sources(fuzz_ClientMsgFuzz PRIVATE support/ChunkFeed.cxx)
rido_fuzz_target(RA4Fuzz libs_rfbsec)
target_sources(fuzz_RA4Fuzz PRIVATE support/ChunkFeed.cxx support/FixedRsaKey.cxx)
target_compile_definitions(fuzz_RA4Fuzz PRIVATE
  RA4_FUZZ_KEY="${CMAKE_CURRENT_SOURCE_DIR}/support/RA4FuzzKey.hex")
rido_fuzz_target(SsoFuzz libs_sso)
target_sources(fuzz_SsoFuzz PRIVATE
  ${PROJECT_SOURCE_DIR}/tests/libs/rfb/support/ServerFixture.cxx
  ${PROJECT_SOURCE_DIR}/tests/libs/rfb/support/V5Client.cxx
  ${PROJECT_SOURCE_DIR}/tests/libs/rfb/support/V5Pipe.cxx
  ${PROJECT_SOURCE_DIR}/tests/libs/rfb/support/V5Security.cxx
  ${PROJECT_SOURCE_DIR}/tests/libs/sso/support/ScriptedAcceptor.cxx)
target_include_directories(fuzz_SsoFuzz PRIVATE ${PROJECT_SOURCE_DIR})
# The test cipher suite and authentication methods, and the test client that
# brings the connection past the steps that random bytes cannot pass.
rido_fuzz_target(SProtoV5Fuzz libs_rfb)
target_sources(fuzz_SProtoV5Fuzz PRIVATE
  ${PROJECT_SOURCE_DIR}/tests/libs/rfb/support/V5Security.cxx
  ${PROJECT_SOURCE_DIR}/tests/libs/rfb/support/V5Client.cxx)
rido_fuzz_target(RA2Fuzz libs_rfbsec)
target_sources(fuzz_RA2Fuzz PRIVATE
  ${PROJECT_SOURCE_DIR}/tests/libs/rfb/support/ServerFixture.cxx
  ${PROJECT_SOURCE_DIR}/tests/libs/rfbsec/support/AccountVerifier.cxx
  support/FixedRsaKey.cxx)
target_include_directories(fuzz_RA2Fuzz PRIVATE ${PROJECT_SOURCE_DIR})
# The RA4 target's fixed key serves here too.
target_compile_definitions(fuzz_RA2Fuzz PRIVATE
  RA2_FUZZ_KEY="${CMAKE_CURRENT_SOURCE_DIR}/support/RA4FuzzKey.hex")
# Its genuine clients run the key exchanges with a random stream that the
# harness seeds (support/SeededRandom.h), and their refused passwords ask
# for PAM's failure delay.
rido_fuzz_target(SecIpcFuzz libs_svr_root libs_sso_root rido_fuzz_support)
target_sources(fuzz_SecIpcFuzz PRIVATE support/FixedRsaKey.cxx support/RfbClient.cxx
               support/SeededRandom.cxx)
target_compile_definitions(fuzz_SecIpcFuzz PRIVATE
  PAM_STANDIN="$<TARGET_FILE:svr_pam_standin_delay>"
  PAM_STANDIN_DELAY_US=${RIDO_PAM_STANDIN_DELAY_US}
  GSS_STANDIN="$<TARGET_FILE:gss_standin_full>"
  SECIPC_FUZZ_KEY="${CMAKE_CURRENT_SOURCE_DIR}/support/RA4FuzzKey.hex")
add_dependencies(fuzz_SecIpcFuzz svr_pam_standin_delay gss_standin_full)
